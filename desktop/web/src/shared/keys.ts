// Where a key press belongs to the control that has the focus: a text field,
// a text area, a drop-down list (its letters pick an option) or editable text.
// There the pages' own shortcuts (Delete, Ctrl+D, arrows) stand back.
const EDITABLE_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT'])

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  return target.isContentEditable || EDITABLE_TAGS.has(target.tagName)
}
