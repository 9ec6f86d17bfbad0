// Finding what the user sees in the mounted page.
import { expect } from 'vitest'
import { eventually } from './wait'

// A button anywhere in the document (dialogs and popups are teleported to the
// body) by its visible text.
export const buttonNamed = (label: string) =>
  [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)

// Once the newest dialog has finished appearing, when the kit gives it the
// focus; a turn later, so that what the kit did then has happened. Needs the
// transitions unstubbed (`global: { stubs: { transition: false } }`).
export async function dialogShown() {
  await eventually(() => {
    const panels = document.querySelectorAll('[role="dialog"]')
    expect(panels.length).toBeGreaterThan(0)
    expect(panels[panels.length - 1]!.className).not.toMatch(/enter/)
  })
  await new Promise((r) => setTimeout(r, 50))
}
