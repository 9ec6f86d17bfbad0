// A signed-in page per test: the simulated hub bench, a browser session in
// the given locale, signed in, and all of it removed after the test.
import { rmSync } from 'node:fs'
import { afterEach } from 'vitest'
import { type HubBench, type Session, startSession } from './harness'
import { openBench, signIn } from './module-bench'

export function signedInPages(prefix: string) {
  let bench: HubBench | undefined
  let session: Session | undefined

  afterEach(async () => {
    await session?.close()
    session = undefined
    await bench?.stop()
    if (bench) rmSync(bench.home, { recursive: true, force: true })
    bench = undefined
  })

  // `locale` is a POSIX name such as pl_PL: the web view takes its language from it.
  return async (locale = 'en_US') => {
    bench = await openBench(prefix)
    session = await startSession(process.env.QNLY_MINIBROWSER!, ['--automation'], {
      LANG: `${locale}.UTF-8`,
      LANGUAGE: `${locale}:${locale.split('_')[0]}`,
    })
    await signIn(session.driver, bench)
    return { bench, driver: session.driver }
  }
}
