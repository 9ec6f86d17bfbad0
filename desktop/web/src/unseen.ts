// While nobody can see the window (minimised, on another workspace, covered
// whole), the root element carries `data-unseen`: the pages' decorative loops
// hold still under it and go on from where they stood when it is seen again.
// What shows state or work keeps running.
export const UNSEEN = 'data-unseen'

export function followVisibility(doc: Document = document): () => void {
  const update = () => doc.documentElement.toggleAttribute(UNSEEN, doc.visibilityState === 'hidden')
  update()
  doc.addEventListener('visibilitychange', update)
  return () => doc.removeEventListener('visibilitychange', update)
}
