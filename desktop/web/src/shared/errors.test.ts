import { beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { ToastMessageOptions } from 'primevue/toast'
import type { ToastServiceMethods } from 'primevue/toastservice'
import type { ProblemDetails } from '@/api/records'
import { setLanguage, translate } from '@/i18n'
import {
  describeProblem,
  errorText,
  isCommandError,
  isProblemError,
  isUnauthorized,
  showCommandError,
  showProblemPage,
  showToast,
} from './errors'
import { clearPageError, FatalPageError, pageError } from './fatal'

function problem(p: Partial<ProblemDetails>): ProblemDetails {
  return { type: 'about:blank', title: null, detail: null, status: 500, instance: 9, ...p }
}

function fakeToast() {
  const added: ToastMessageOptions[] = []
  const service = { add: (m: ToastMessageOptions) => void added.push(m) } as unknown as ToastServiceMethods
  return { added, service }
}

beforeAll(async () => {
  await setLanguage('en')
})

describe('error predicates', () => {
  it.each([
    [{ kind: 'other', message: 'x' }, true, false, false],
    [{ kind: 'problem', message: problem({ status: 401 }) }, true, true, true],
    [{ kind: 'problem', message: problem({ status: 403 }) }, true, true, false],
    [{ kind: 'other' }, false, false, false],
    ['no such device', false, false, false],
    [null, false, false, false],
    [undefined, false, false, false],
  ])('%j: command %s, problem %s, unauthorized %s', (error, command, isProblem, unauthorized) => {
    expect(isCommandError(error)).toBe(command)
    expect(isProblemError(error)).toBe(isProblem)
    expect(isUnauthorized(error)).toBe(unauthorized)
  })
})

describe('describeProblem', () => {
  it.each([
    [problem({ status: 401, instance: 1, code: 1 }), 'Authentication', 'Incorrect credentials'],
    [problem({ status: 401, instance: 1 }), 'Authentication', 'Unauthorized'],
    [problem({ status: 401, instance: 1, code: 0 }), 'Authentication', 'Unauthorized'],
    [problem({ status: 500, instance: 6, code: 257 }), 'KV store', 'MBed error occurred 257'],
    [problem({ status: 500, instance: 6 }), 'KV store', 'Internal Server Error'],
    [problem({ status: 400, instance: 5, code: 3 }), 'Module', 'rest.5.3'],
    [problem({ status: 400, instance: 9, code: -10 }), 'Error', 'Protocol error'],
    [problem({ status: 500, instance: 4, code: 110 }), 'Qulang', 'Division by zero'],
    [problem({ status: 418, instance: 3 }), 'Endpoint', 'rest.status.418'],
  ])('%j is %s / %s', (p, title, detail) => {
    expect(describeProblem(p, translate)).toEqual({ title, detail, status: p.status })
  })

  it('follows the current language', async () => {
    await setLanguage('de')
    expect(describeProblem(problem({ status: 401, instance: 1, code: 1 }), translate).detail).toBe(
      'Falsche Anmeldedaten',
    )
    await setLanguage('en')
  })
})

describe('showCommandError', () => {
  it.each([
    [
      { kind: 'problem', message: problem({ status: 401, instance: 1, code: 1 }) },
      'Authentication',
      'Incorrect credentials',
    ],
    [{ kind: 'other', message: 'session not initialized' }, 'Error', 'session not initialized'],
    [{ kind: 'other', message: { a: 1, b: [2] } }, 'Error', '{"a":1,"b":[2]}'],
    ['no such device', 'Error', 'no such device'],
    [new Error('boom'), 'Error', 'boom'],
  ])('%j gives an error toast %s / %s', (error, summary, detail) => {
    const toast = fakeToast()
    showCommandError(error, toast.service, translate)
    expect(toast.added).toEqual([{ severity: 'error', summary, detail, life: 4000 }])
  })

  it("the hub's own negative codes reach the toast as the hub wrote them", () => {
    // The answer to a body the hub could not decode, as the application forwards it.
    const error = JSON.parse(
      '{"kind":"problem","message":{"type":"about:blank","title":null,"status":400,"detail":null,"instance":9,"code":-5}}',
    )
    const toast = fakeToast()
    showCommandError(error, toast.service, translate)
    expect(toast.added).toEqual([
      { severity: 'error', summary: 'Error', detail: 'Could not decode the request body', life: 4000 },
    ])
  })

  it('a toast without a detail shows its summary alone', () => {
    const toast = fakeToast()
    showToast(toast.service, 'info', 'Saved')
    expect(toast.added).toEqual([{ severity: 'info', summary: 'Saved', detail: undefined, life: 4000 }])
  })
})

describe('showProblemPage', () => {
  beforeEach(clearPageError)

  it('raises the fatal page error and stops the caller', () => {
    let after = false
    const run = () => {
      showProblemPage(problem({ status: 403, instance: 8 }), translate)
      after = true
    }
    expect(run).toThrow(FatalPageError)
    expect(after).toBe(false)
    expect(pageError.value).toEqual({
      statusCode: 403,
      statusMessage: 'IAAM',
      cause: 'Forbidden',
      fatal: true,
    })
  })
})

describe("an error as a toast's text", () => {
  it.each([
    [{ kind: 'other', message: 'refused' }, 'refused'],
    [{ kind: 'problem', message: { status: 400 } }, '{"status":400}'],
    ['plain', 'plain'],
    [new Error('thrown'), 'thrown'],
  ])('%j reads %s', (error, expected) => {
    expect(errorText(error)).toBe(expected)
  })
})
