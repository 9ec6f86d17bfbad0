// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { isEditableTarget } from './keys'

function element(html: string): Element {
  const host = document.createElement('div')
  host.innerHTML = html
  document.body.append(host)
  return host.firstElementChild!
}

describe('where a key press belongs to the focused control', () => {
  it.each([
    ['<input>', true],
    ['<textarea></textarea>', true],
    ['<select><option>a</option></select>', true],
    ['<div contenteditable="true"></div>', true],
    ['<div tabindex="0"></div>', false],
    ['<button>x</button>', false],
    ['<svg><path></path></svg>', false],
  ])('%s: %s', (html, editable) => {
    expect(isEditableTarget(element(html))).toBe(editable)
  })

  it('no target is no control', () => {
    expect(isEditableTarget(null)).toBe(false)
    expect(isEditableTarget(window)).toBe(false)
  })
})
