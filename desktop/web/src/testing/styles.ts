// The writes to the page's style sheets while `during` runs: the kit's
// directives write theirs again on every update of their element, and each such
// write restyles the whole page, so a page that only shows new values writes none.
export async function styleWrites(during: () => Promise<void>): Promise<string[]> {
  const writes: string[] = []
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      const node = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentNode
      const style = node?.nodeName === 'STYLE' ? (node as Element) : undefined
      const added = [...r.addedNodes].find((n) => n.nodeName === 'STYLE') as Element | undefined
      const which = style ?? added
      if (which) writes.push(which.getAttribute('data-primevue-style-id') ?? which.id)
    }
  })
  observer.observe(document.head, { subtree: true, childList: true, characterData: true })
  try {
    await during()
    // The observer reports after the current task.
    await Promise.resolve()
  } finally {
    observer.disconnect()
  }
  return writes
}
