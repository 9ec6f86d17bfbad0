// Where a key press belongs to the control that has the focus: a text field,
// a text area, a drop-down list (its letters pick an option) or editable text.
// There the pages' own shortcuts (Delete, Ctrl+D, arrows) stand back.
const EDITABLE_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT'])

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  return target.isContentEditable || EDITABLE_TAGS.has(target.tagName)
}

// A field whose text a key edits at its caret (not a number field, a check box or a list).
export function caretField(target: EventTarget | null): HTMLInputElement | HTMLTextAreaElement | null {
  if (!(target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement)) return null
  return target.selectionStart === null ? null : target
}

// Whether the key types into a field: a character, or Backspace.
export function isTypingKey(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey) return false
  return event.key.length === 1 || event.key === 'Backspace'
}

// Does to `field` what the typing key `key` does at its caret; false when it changes nothing.
export function typeInto(field: HTMLInputElement | HTMLTextAreaElement, key: string): boolean {
  const start = field.selectionStart ?? field.value.length
  const end = field.selectionEnd ?? start
  if (key !== 'Backspace') field.setRangeText(key, start, end, 'end')
  else if (start > 0 || end > start) field.setRangeText('', start === end ? start - 1 : start, end, 'end')
  else return false
  return true
}
