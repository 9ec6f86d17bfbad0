// The users page against the simulated hub through the loopback bridge: lock
// and unlock reaching the hub, the signed-in account protected, a new user
// with blanks in the password who then signs in, membership and policies
// saved, and a token whose QR code decodes to its text and that is kept
// nowhere once its dialog closed.
import { execFileSync } from 'node:child_process'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { By, Key, until, type WebDriver } from 'selenium-webdriver'
import {
  artifacts,
  click,
  countAt,
  dialogsShown,
  eventually,
  HubBench,
  lacks,
  screenshot,
  settled,
  signInPage,
  UI_WAIT,
} from './harness'
import { statusText } from './module-bench'
import { choose, closeDialog, hubState, hubUser, inRow, typeInto, usernames } from './users-bench'
import { signedInPages } from './signed-in'

const miniBrowser = process.env.QNLY_MINIBROWSER

// Reaches the page through the navigation, so the shared connection
// information (the signed-in user) the module list wrote stays.
async function toUsers(driver: WebDriver) {
  await click(driver, 'nav.navigation a[href="/users"]')
  await driver.wait(until.elementLocated(By.css('[data-table="users"] tbody tr')), UI_WAIT)
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    const s = statSync(path, { throwIfNoEntry: false })
    if (!s) return []
    return s.isDirectory() ? filesUnder(path) : s.isFile() ? [path] : []
  })
}

describe.skipIf(lacks({ ...HubBench.programs, QNLY_MINIBROWSER: miniBrowser }))(
  'the users page with the simulated hub',
  () => {
    const signedIn = signedInPages('qnly-users-e2e-')
    // The module list has named the signed-in user by the time the page is reached.
    async function start() {
      const page = await signedIn()
      expect(await eventually(() => statusText(page.driver), 'Simulated hub (admin)')).toBe(
        'Simulated hub (admin)',
      )
      return page
    }
    describe('the flows', () => {
      it('locks and unlocks at the hub, refuses the own account, and adds a user who signs in with blanks in the password', async () => {
        const { bench, driver } = await start()
        await toUsers(driver)
        expect(await usernames(driver)).toEqual(['admin', 'guest', 'locked'])

        await (await inRow(driver, 'guest', "data-lock='open'")).click()
        await inRow(driver, 'guest', "data-lock='locked'")
        expect((await hubUser(bench, 'guest'))?.f).toBe(1)
        await (await inRow(driver, 'guest', "data-lock='locked'")).click()
        await inRow(driver, 'guest', "data-lock='open'")
        expect((await hubUser(bench, 'guest'))?.f).toBe(0)

        await (await inRow(driver, 'admin', 'data-lock')).click()
        await driver.wait(
          until.elementLocated(By.xpath("//*[normalize-space(.)='You cannot lock your own account.']")),
          UI_WAIT,
        )
        await click(driver, '.p-confirmdialog button')
        await driver.wait(async () => (await countAt(driver, '.p-confirmdialog')) === 0, UI_WAIT)
        expect((await bench.hub.requests()).filter((r) => r.startsWith('PATCH /v1/iam/users/admin'))).toEqual(
          [],
        )
        expect((await hubUser(bench, 'admin'))?.f).toBe(0)

        await click(driver, '[data-add]')
        await driver.wait(until.elementLocated(By.css('#new-user-username')), UI_WAIT)
        await dialogsShown(driver)
        // Shown, the dialog keeps the focus in its first field for typing at once.
        expect(await driver.executeScript(() => document.activeElement?.id)).toBe('new-user-username')
        await typeInto(driver, '#new-user-username', 'carol')
        await typeInto(driver, '#new-user-displayName', 'Carol')
        await typeInto(driver, '#new-user-password', ' pass word ')
        await (await driver.findElement(By.css('#new-user-password'))).sendKeys(Key.ENTER)
        await driver.wait(async () => (await usernames(driver)).includes('carol'), UI_WAIT)
        expect(await hubUser(bench, 'carol')).toEqual({
          i: 'carol',
          n: 'Carol',
          f: 0,
          g: [],
          p: ' pass word ',
        })

        // The saved environment of admin's sign-in would connect with its tokens instead.
        const saved = (await bench.bridge.call('settings_get_qhubs')).value as Record<string, unknown>[]
        for (const qhub of saved)
          expect((await bench.bridge.call('settings_delete_qhub', { qhub })).ok).toBe(true)
        await signInPage(driver, bench.bridge, { username: 'carol', password: ' pass word ' })
        expect(await eventually(() => statusText(driver), 'Simulated hub (carol)')).toBe(
          'Simulated hub (carol)',
        )
      })

      it("saves a membership and a group's policies at the hub", async () => {
        const { bench, driver } = await start()
        await toUsers(driver)
        await (await inRow(driver, 'locked', 'data-details')).click()
        await click(driver, '[data-user-dialog] [data-edit]')
        await choose(driver, '[data-group-select]', 'Administrators')
        await click(driver, '[data-add-group]')
        await click(driver, '[data-user-dialog] [data-save-edit]')
        await driver.wait(until.elementLocated(By.css('[data-user-dialog] [data-edit]')), UI_WAIT)
        expect((await hubUser(bench, 'locked'))?.g).toEqual([2, 1])
        await closeDialog(driver, '[data-user-dialog]')
        const groupsOf = async () => (await inRow(driver, 'locked', 'data-groups')).getText()
        expect(await eventually(groupsOf, 'Administrators, Residents')).toBe('Administrators, Residents')

        await click(driver, '[data-section="groups"]')
        await click(driver, "[data-table='groups'] tbody tr:nth-child(2) [data-details]")
        await click(driver, '[data-group-dialog] [data-edit]')
        await choose(driver, '[data-kind]', 'Deny')
        await choose(driver, '[data-role]', 'admin')
        await click(driver, '[data-limit]')
        await choose(driver, '[data-label]', 'garage')
        await click(driver, '[data-add-policy]')
        await click(driver, '[data-group-dialog] [data-save-edit]')
        await driver.wait(until.elementLocated(By.css('[data-group-dialog] [data-edit]')), UI_WAIT)
        const residents = (await hubState(bench)).groups.find((g) => g.n === 'Residents')
        expect(residents?.d).toEqual([
          { r: 'operator', l: ['garage'] },
          { r: 'admin', l: ['garage'] },
        ])
        expect(residents?.a).toEqual([
          { r: 'viewer', l: ['home'] },
          { r: 'operator', l: ['lights'] },
        ])
      })

      it('draws a token whose QR code reads back as its text, and keeps it nowhere after closing', async () => {
        const { bench, driver } = await start()
        await toUsers(driver)
        await (await inRow(driver, 'guest', 'data-token')).click()
        await click(driver, '[data-generate]')
        const area = await driver.wait(until.elementLocated(By.css('[data-token-text]')), UI_WAIT)
        const token = String(await area.getAttribute('value'))
        expect(token.length).toBeGreaterThan(20)
        await settled(driver)
        screenshot('users-token-decode')
        const decoded = execFileSync(
          'zbarimg',
          ['--quiet', '--raw', '-Sdisable', '-Sqrcode.enable', join(artifacts, 'users-token-decode.png')],
          {
            encoding: 'utf8',
          },
        )
        expect(decoded.trimEnd()).toBe(token)

        await closeDialog(driver, '[data-token-dialog]')
        expect(await driver.executeScript(() => document.body.innerHTML)).not.toContain(token)
        const holding = filesUnder(bench.home).filter((f) => readFileSync(f).includes(token))
        expect(holding).toEqual([])
        const exported = await bench.bridge.call('settings_export_storage')
        expect(exported.ok).toBe(true)
        expect(String(exported.value)).not.toContain(token)
      })
    })
  },
)
