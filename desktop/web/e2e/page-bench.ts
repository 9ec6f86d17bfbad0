// What the connection and settings pages' tests share: bridges on HOMEs of
// their own, seeded with saved environments through a restore, and a browser
// speaking the language asked for.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { expect } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { BridgeProcess, click, framed, RESTART_STATUS, type Session, startSession, UI_WAIT } from './harness'

export class PageBench {
  private readonly homes: string[] = []
  private readonly bridges: BridgeProcess[] = []
  private session: Session | undefined

  async startBridge() {
    const home = mkdtempSync(join(tmpdir(), 'qnly-pages-e2e-'))
    this.homes.push(home)
    const b = new BridgeProcess(home)
    this.bridges.push(b)
    await b.start()
    return b
  }

  // The browser speaks `lang`: the connection page follows it for en and pl, and keeps a remembered de.
  async driverFor(lang = 'en'): Promise<WebDriver> {
    const locale = { en: 'en_US', de: 'de_DE', pl: 'pl_PL' }[lang] ?? 'en_US'
    this.session = await startSession(process.env.QNLY_MINIBROWSER!, ['--automation'], {
      LANG: `${locale}.UTF-8`,
      LANGUAGE: `${locale}:${lang}`,
    })
    return this.session.driver
  }

  // After each test: the browser and the bridges end.
  async stop() {
    await this.session?.close()
    this.session = undefined
    for (const b of this.bridges.splice(0)) await b.stop()
  }

  // After all: the HOMEs go.
  remove() {
    for (const h of this.homes.splice(0)) rmSync(h, { recursive: true, force: true })
  }
}

// Saved environments come only with a restore: the bridge restarts on its port with them.
export async function seed(b: BridgeProcess) {
  const envs = [
    {
      id: { qhub_id: 'QH0A1B2C', username: 'anna' },
      alias: 'Attic',
      address: '192.168.1.20',
      access_token: null,
      refresh_token: '',
    },
    {
      id: { qhub_id: 'QH0C3D4E', username: '' },
      alias: 'Summer house',
      address: 'cloud',
      access_token: null,
      refresh_token: '',
    },
    {
      id: { qhub_id: 'QH0F5A6B', username: 'admin' },
      alias: '',
      address: '10.0.0.7',
      access_token: null,
      refresh_token: '',
    },
  ]
  await b.call('settings_import_storage', {
    data: JSON.stringify([{ key: 'settings.envs', value: JSON.stringify(envs) }]),
  })
  expect(await b.ended(UI_WAIT)).toBe(RESTART_STATUS)
  await b.start(b.port)
}

// Opens `path` with the page's own storage set first.
export async function open(
  driver: WebDriver,
  b: BridgeProcess,
  path: string,
  storage: Record<string, string> = {},
) {
  await driver.get(b.url(path))
  await driver.executeScript((entries: [string, string][]) => {
    for (const [k, v] of entries) localStorage.setItem(k, v)
  }, Object.entries(storage))
  await driver.get(b.url(path))
  await framed(driver)
}

// The connection page's environments as its list shows them.
export async function listed(driver: WebDriver) {
  await click(driver, '[data-envs] .p-select-dropdown')
  await driver.wait(until.elementLocated(By.css('.p-select-list')), UI_WAIT)
  const options = await driver.findElements(By.css('.p-select-option'))
  const texts = await Promise.all(options.map((o) => o.getText()))
  await driver.findElement(By.css('body')).sendKeys(Key.ESCAPE)
  return texts
}
