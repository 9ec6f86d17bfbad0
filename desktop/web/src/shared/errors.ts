// Turning command failures into toasts and the error page.
import type { ToastServiceMethods } from 'primevue/toastservice'
import type { ProblemDetails } from '@/api/records'
import type { Translate } from '@/i18n'
import { raisePageError } from './fatal'

export const TOAST_LIFE = 4000

export type Severity = 'success' | 'info' | 'warn' | 'error' | 'secondary' | 'contrast'

export interface CommandErrorLike {
  kind: unknown
  message: unknown
}

export function isCommandError(error: unknown): error is CommandErrorLike {
  return typeof error === 'object' && error !== null && 'kind' in error && 'message' in error
}

export function isProblemError(error: unknown): error is { kind: 'problem'; message: ProblemDetails } {
  return isCommandError(error) && error.kind === 'problem'
}

export function isUnauthorized(error: unknown): boolean {
  return isProblemError(error) && error.message?.status === 401
}

export interface ProblemDescription {
  title: string
  detail: string
  status: number
}

export function describeProblem(problem: ProblemDetails, t: Translate): ProblemDescription {
  const hasCode = typeof problem.code === 'number' && problem.code !== 0
  let detail: string
  if (problem.instance === 6 && hasCode) {
    detail = `${t('rest.mbed')} ${problem.code}`
  } else if (hasCode) {
    detail = t(`rest.${problem.instance}.${problem.code}`)
  } else {
    detail = t(`rest.status.${problem.status}`)
  }
  return { title: t(`rest.instance.${problem.instance}`), detail, status: problem.status }
}

export function showToast(toast: ToastServiceMethods, severity: Severity, summary: string, detail = '') {
  toast.add({ severity, summary, detail: detail || undefined, life: TOAST_LIFE })
}

// The texts an error is shown as. Each form keeps its own callers' bytes:
// compact JSON that never throws (toasts, firmware reports), a failure's own
// message (the pages' toasts) and indented JSON (the deploy dialog's box).

// A value as text: itself when a text, else compact JSON, else String().
export function textOf(value: unknown): string {
  if (typeof value === 'string') return value
  try {
    return JSON.stringify(value) ?? String(value)
  } catch {
    return String(value)
  }
}

// What an error says: a command failure's or an exception's message, else the value itself.
export function errorValue(error: unknown): unknown {
  return isCommandError(error) ? error.message : error instanceof Error ? error.message : error
}

// An error as a toast's text: its message, written as JSON when not a text.
export function errorText(error: unknown): string {
  const value = errorValue(error)
  return typeof value === 'string' ? value : JSON.stringify(value)
}

// The error dialog's message: a text as it is, anything else as indented JSON.
export function indentedText(value: unknown): string | undefined {
  return typeof value === 'string' ? value : JSON.stringify(value, null, 2)
}

// The deploy dialog's error box: text as sent, anything else as indented JSON.
export function indentedErrorText(error: unknown): string {
  if (error instanceof Error) return error.message
  return indentedText(error) ?? String(error)
}

// An error's own message when it is a text, else nothing (the block check's verdict).
export function messageText(error: unknown): string {
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const { message } = error as { message: unknown }
    return typeof message === 'string' ? message : ''
  }
  return ''
}

export function showCommandError(error: unknown, toast: ToastServiceMethods, t: Translate) {
  if (isProblemError(error)) {
    const { title, detail } = describeProblem(error.message, t)
    showToast(toast, 'error', title, detail)
  } else if (isCommandError(error)) {
    showToast(toast, 'error', 'Error', textOf(error.message))
  } else {
    showToast(toast, 'error', 'Error', error instanceof Error ? error.message : String(error))
  }
}

// Raises the error page for a problem document; does not return.
export function showProblemPage(problem: ProblemDetails, t: Translate): never {
  const { title, detail, status } = describeProblem(problem, t)
  return raisePageError({ statusCode: status, statusMessage: title, cause: detail, fatal: true })
}
