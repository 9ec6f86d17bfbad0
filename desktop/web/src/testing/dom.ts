// Finding what the user sees in the mounted page.

// A button anywhere in the document (dialogs and popups are teleported to the
// body) by its visible text.
export const buttonNamed = (label: string) =>
  [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)
