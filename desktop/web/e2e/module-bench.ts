// What the module pages' tests share: the simulated hub with the module
// outputs the pages write, signed in through the connection page, and the
// page opened with its own storage.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll } from 'vitest'
import { By, type WebDriver } from 'selenium-webdriver'
import { framed, HubBench, HubSimProcess, type Session, signInPage, startSession } from './harness'

export const HUB = '1000000001'
export const HALL = '2000000001'
export const GARAGE = '3000000001'

export interface FixtureModule {
  i: string
  ls: number
  r: { i: number; v: number }[]
  c: { k: number; v: number }[]
}

// The built-in state with every module seen just now.
export async function startHub(bench: HubBench) {
  const state = (await bench.hub.call('GET', '/state')) as { modules: FixtureModule[] }
  const now = Math.floor(Date.now() / 1000)
  for (const m of state.modules) m.ls = now
  const fixture = join(bench.home, 'hub-fixture.json')
  writeFileSync(fixture, JSON.stringify(state))
  await bench.hub.stop()
  bench.hub = new HubSimProcess(bench.home, { firmware: true, fixture })
  await bench.hub.start()
}

export async function openBench(prefix: string) {
  const home = mkdtempSync(join(tmpdir(), prefix))
  const bench = new HubBench(home)
  await bench.start()
  await startHub(bench)
  return bench
}

export async function signIn(driver: WebDriver, bench: HubBench) {
  await signInPage(driver, bench.bridge, { username: 'admin', password: bench.hub.password })
}

export const texts = async (driver: WebDriver, css: string) =>
  Promise.all((await driver.findElements(By.css(css))).map((e) => e.getText()))
// Empty until the frame is there: it is drawn with the first page, once that page has loaded.
export async function statusText(driver: WebDriver) {
  const [info] = await driver.findElements(By.css('footer.status-bar .info'))
  return info ? info.getText() : ''
}

// Opens `path` with the page's own storage set first (the origin must be loaded to write it).
export async function open(
  driver: WebDriver,
  bench: HubBench,
  path: string,
  storage: Record<string, string> = {},
) {
  if (Object.keys(storage).length > 0) {
    await driver.executeScript((entries: [string, string][]) => {
      for (const [k, v] of entries) localStorage.setItem(k, v)
    }, Object.entries(storage))
  }
  await driver.get(bench.bridge.url(path))
  await framed(driver)
}

// One bench and one signed-in browser for all the tests of a file: opened
// before the first, closed after the last.
export function signedInForFile(prefix: string, miniBrowser: string) {
  const held = {} as { bench: HubBench; session: Session; driver: WebDriver }
  beforeAll(async () => {
    held.bench = await openBench(prefix)
    held.session = await startSession(miniBrowser, ['--automation'], {
      LANG: 'en_US.UTF-8',
      LANGUAGE: 'en_US:en',
    })
    held.driver = held.session.driver
    await signIn(held.driver, held.bench)
  })
  afterAll(async () => {
    await held.session?.close()
    await held.bench?.stop()
    if (held.bench) rmSync(held.bench.home, { recursive: true, force: true })
  })
  return held
}
