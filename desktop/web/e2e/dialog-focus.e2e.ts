// The dialogs that open for typing, in the real engine with the simulated hub:
// once a dialog has finished appearing (when the component kit moves the focus
// to its close button unless told otherwise) the focus is in the field it
// names, or in its first field, and keys typed without clicking land there.
// Escape then closes it, as it did before.
import { rmSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import { click, countAt, dialogsShown, HubBench, lacks, type Session, startSession, UI_WAIT } from './harness'
import { buildInputBlock, openEditor, press, SCRIPT, typeScript } from './beditor-bench'
import { open, openBench, signIn } from './module-bench'

const miniBrowser = process.env.QNLY_MINIBROWSER
// What each dialog's field takes as it is: the user name's filter keeps it too.
const TYPED = 'zeta'

// Whether the focused element is the one at `css`.
const focusedIs = (driver: WebDriver, css: string) =>
  driver.executeScript(
    (c: string) => document.activeElement !== null && document.activeElement === document.querySelector(c),
    css,
  ) as Promise<boolean>
const focusedOne = (driver: WebDriver) =>
  driver.executeScript(() => {
    const a = document.activeElement
    return a ? `${a.tagName.toLowerCase()}#${a.id}[${a.getAttribute('aria-label') ?? ''}]` : 'nothing'
  }) as Promise<string>
const valueAt = (driver: WebDriver, css: string) =>
  driver.executeScript(
    (c: string) => (document.querySelector(c) as HTMLInputElement).value,
    css,
  ) as Promise<string>

// Dialogs of the page from now on take seconds to appear (until it is reloaded).
const slowOpening = (driver: WebDriver) =>
  driver.executeScript(() =>
    document.head.append(
      Object.assign(document.createElement('style'), {
        textContent: '.p-dialog-enter-active { transition-duration: 4s !important }',
      }),
    ),
  )

interface Opened {
  // The dialog's panel and the field that should hold the focus.
  panel: string
  field: string
}

// Opens a dialog with `opener`, checks the focus and the typing, then closes it with Escape.
async function checkDialog(driver: WebDriver, opener: string, d: Opened) {
  await click(driver, opener)
  await driver.wait(until.elementLocated(By.css(d.field)), UI_WAIT, `the field ${d.field}`)
  await dialogsShown(driver)
  expect(await focusedIs(driver, d.field), `focused: ${await focusedOne(driver)}`).toBe(true)
  await driver.actions().sendKeys(TYPED).perform()
  expect(await valueAt(driver, d.field)).toBe(TYPED)

  // Every one of these closes on Escape, as before.
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  await driver.wait(
    async () => (await countAt(driver, d.panel)) === 0 && (await countAt(driver, '.p-dialog-mask')) === 0,
    UI_WAIT,
    `Escape to close ${d.panel}`,
  )
}

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'the focus of the dialogs that open for typing',
  () => {
    let bench: HubBench
    let session: Session
    let driver: WebDriver
    let signedIn = false
    beforeAll(async () => {
      bench = await openBench('qnly-dialog-focus-e2e-')
      session = await startSession(miniBrowser!, ['--automation'], {
        LANG: 'en_US.UTF-8',
        LANGUAGE: 'en_US:en',
      })
      driver = session.driver
    })
    afterAll(async () => {
      await session?.close()
      await bench?.stop()
      if (bench) rmSync(bench.home, { recursive: true, force: true })
    })
    async function ready() {
      if (signedIn) return
      await signIn(driver, bench)
      signedIn = true
    }

    it('the sign-in dialog: the user name', async () => {
      await driver.get(bench.bridge.url('/'))
      await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
      await driver.findElement(By.css('[data-envs] input')).sendKeys('127.0.0.1', Key.TAB)
      await checkDialog(driver, '[data-local]', {
        panel: '.p-dialog:has(#login-username)',
        field: '#login-username',
      })
    })

    // [name, page, what to wait for there, steps before, opener, the dialog]
    it.each<[string, string, string, string[], string, Opened]>([
      [
        'the rooms dialog: its search',
        '/logic',
        '.logic-canvas .nodeweave',
        [],
        '[data-action="groups"]',
        { panel: '[data-dialog="groups"]', field: '[data-dialog="groups"] [data-search]' },
      ],
      [
        'the available blocks dialog: the block search',
        '/logic',
        '.logic-canvas .nodeweave',
        [],
        '[data-action="add"]',
        { panel: '[data-dialog="add-block"]', field: '[data-dialog="add-block"] [data-search]' },
      ],
      [
        'the new operation mode dialog: the name',
        '/logic_configs',
        '[data-table="schedules"] tbody tr',
        ['[data-section="modes"]'],
        '[data-panel="modes"] [data-add]',
        {
          panel: '[data-dialog="new-mode"]',
          field: '[data-dialog="new-mode"] [data-name]',
        },
      ],
      [
        'the new user dialog: the user name',
        '/users',
        '[data-table="users"] tbody tr',
        [],
        '[data-add]',
        { panel: '[data-new="user"]', field: '#new-user-username' },
      ],
      [
        'the new group dialog: the name',
        '/users',
        '[data-table="users"] tbody tr',
        ['[data-section="groups"]'],
        '[data-add]',
        { panel: '[data-new="group"]', field: '#new-group-name' },
      ],
      [
        'the new label dialog: the name',
        '/users',
        '[data-table="users"] tbody tr',
        ['[data-section="labels"]'],
        '[data-add]',
        { panel: '[data-new="label"]', field: '#new-label-name' },
      ],
    ])('%s', async (_name, path, loaded, steps, opener, dialog) => {
      await ready()
      await open(driver, bench, path)
      await driver.wait(until.elementLocated(By.css(loaded)), UI_WAIT, `the page ${path}`)
      for (const step of steps) await click(driver, step)
      await checkDialog(driver, opener, dialog)
    })

    // The dialog's opening slowed to seconds, as on a busy machine: the user
    // clicks its second field at once and types, before and after the kit's
    // own focus at the end of the opening. Every key lands in that field.
    it.each<[string, () => Promise<void>, string, string]>([
      [
        'the sign-in dialog: the password',
        async () => {
          await driver.get(bench.bridge.url('/'))
          await driver.wait(until.elementLocated(By.css('main.connect-page[data-loaded]')), UI_WAIT)
          // An address no saved entry begins with: no list, no entry picked by Tab.
          await driver.findElement(By.css('[data-envs] input')).sendKeys('192.168.1.30', Key.TAB)
          await slowOpening(driver)
          await click(driver, '[data-local]')
        },
        '#login-password',
        '#login-username',
      ],
      [
        "the block editor's terminal dialog: the name",
        async () => {
          await ready()
          await openEditor(driver, bench.bridge)
          await slowOpening(driver)
          await click(driver, '[data-section="outputs"] [data-add]')
        },
        '#terminal-name',
        '#terminal-id',
      ],
    ])('%s, clicked while the dialog still appears', async (_name, openIt, second, first) => {
      await openIt()
      const field = await driver.wait(until.elementLocated(By.css(second)), UI_WAIT)
      expect(await countAt(driver, '.p-dialog-enter-active'), 'the dialog still appearing').toBe(1)
      await driver.actions().move({ origin: field }).click().sendKeys('Lev').perform()
      await dialogsShown(driver)
      await driver.actions().sendKeys('el').perform()
      expect(await valueAt(driver, second)).toBe('Level')
      expect(await valueAt(driver, first)).toBe('')
      expect(await focusedIs(driver, second), `focused: ${await focusedOne(driver)}`).toBe(true)
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await driver.wait(
        async () => (await countAt(driver, '.p-dialog-mask')) === 0,
        UI_WAIT,
        'Escape to close',
      )
    })

    it("the block editor's dialogs: a new output's id, and the Save dialog's provider", async () => {
      await ready()
      await openEditor(driver, bench.bridge)
      await checkDialog(driver, '[data-section="outputs"] [data-add]', {
        panel: '[data-dialog="terminal"]',
        field: '#terminal-id',
      })
      await buildInputBlock(driver)
      await typeScript(driver, SCRIPT)
      await press(driver, '[data-compile]', 'the Compile button')
      await driver.wait(
        until.elementLocated(
          By.xpath("//*[contains(@class,'p-toast-message')][contains(., 'Code compiled')]"),
        ),
        UI_WAIT,
        'the compilation',
      )
      await checkDialog(driver, '[data-save-block]', {
        panel: '[data-dialog="save"]',
        field: '#save-provider',
      })
    })
  },
)
