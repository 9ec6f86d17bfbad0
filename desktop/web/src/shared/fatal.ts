// The one pending page error; while it is set the error page replaces the frame.
import { shallowRef } from 'vue'

export interface PageError {
  statusCode: number
  statusMessage: string
  cause?: string
  fatal: boolean
}

export const pageError = shallowRef<PageError | null>(null)

// Thrown by showProblemPage so that the handler that raised it goes no further.
export class FatalPageError extends Error {
  constructor(readonly pageError: PageError) {
    super(pageError.statusMessage)
    this.name = 'FatalPageError'
  }
}

export function raisePageError(error: PageError): never {
  pageError.value = error
  throw new FatalPageError(error)
}

export function showNotFound(path: string) {
  pageError.value = { statusCode: 404, statusMessage: `Page not found: ${path}`, fatal: false }
}

export function clearPageError() {
  pageError.value = null
}
