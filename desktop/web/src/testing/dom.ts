// Finding what the user sees in the mounted page.
import { expect } from 'vitest'
import { caretField, isTypingKey, typeInto } from '@/shared/keys'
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

// Events as a busy engine hands them over: each with the time it happened
// (`at`, on the page's clock), whenever it is dispatched.
function timed<E extends Event>(event: E, at: number): E {
  Object.defineProperty(event, 'timeStamp', { value: at })
  return event
}

// A key typed at `at`, handed to the element focused now. Unless a handler
// prevents it, it then does what the engine does: it types into a text field.
export function keyAt(key: string, at: number) {
  const target = document.activeElement ?? document.body
  const event = timed(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }), at)
  target.dispatchEvent(event)
  const field = caretField(target)
  if (!event.defaultPrevented && field && isTypingKey(event) && typeInto(field, key))
    field.dispatchEvent(new Event('input', { bubbles: true }))
}

// The pointer's press on `el` at `at`: unless a handler prevents it, it
// focuses `el` as the engine does.
export function pressAt(el: HTMLElement, at: number) {
  const event = timed(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }), at)
  el.dispatchEvent(event)
  if (!event.defaultPrevented) el.focus()
}

// The click that follows the pointer's press and release, at `at`.
export function clickAt(el: HTMLElement, at: number) {
  el.dispatchEvent(
    timed(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, detail: 1 }), at),
  )
}
