// A wait that times out reports only selenium's own frames; name the test's
// line that waited, so a failure under load says which step it was.
import { WebDriver, WebElementPromise } from 'selenium-webdriver'

const wait = WebDriver.prototype.wait

function caller(stack: string | undefined): string {
  const lines = (stack ?? '').split('\n').slice(1)
  const own = lines.find(
    (l) => l.includes('/e2e/') && !l.includes('/e2e/setup.ts') && !l.includes('node_modules'),
  )
  return own ? own.trim().replace(/^at /, '') : 'an unknown place'
}

WebDriver.prototype.wait = function (this: WebDriver, ...args: Parameters<WebDriver['wait']>) {
  const at = new Error().stack
  const located = (e: unknown) => {
    if (e instanceof Error && e.name === 'TimeoutError') e.message += ` (waited at ${caller(at)})`
    throw e
  }
  const result = wait.apply(this, args) as Promise<unknown>
  return result instanceof WebElementPromise
    ? new WebElementPromise(this, result.catch(located))
    : result.catch(located)
} as WebDriver['wait']
