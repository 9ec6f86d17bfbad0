// The confirmation a composable asks for before an action: the page's
// Confirmation component answers it.
export type Ask = (e: Event, title: string, message: string, accept: () => unknown) => void
