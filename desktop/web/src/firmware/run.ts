// One firmware update as the dialog follows it: five steps moved on by the
// backend's "progress" events and ended by a failure, a stage report or the
// command's own refusal.
import type { ProblemDetails } from '@/api/records'
import type { Translate } from '@/i18n'
import { describeProblem, isCommandError, textOf } from '@/shared/errors'

export enum StepState {
  Pending = 'Pending',
  Ongoing = 'Ongoing',
  Completed = 'Completed',
  Failure = 'Failure',
}

// The last step's text is not in the catalogue.
const COMPLETED_TEXT = 'Update completed'
export const STEP_TEXTS = [
  'firmware.devs.steps.download',
  'firmware.devs.steps.upload',
  'firmware.devs.steps.flash',
  'firmware.devs.steps.reboot',
  COMPLETED_TEXT,
] as const
export const LAST_STEP = STEP_TEXTS.length - 1

export interface UpdateRun {
  steps: StepState[]
  current: number
  detail: string
  // Finished or failed: no later event changes it.
  ended: boolean
}

export function startRun(): UpdateRun {
  return {
    steps: STEP_TEXTS.map((_, i) => (i === 0 ? StepState.Ongoing : StepState.Pending)),
    current: 0,
    detail: '',
    ended: false,
  }
}

export function stepText(index: number, t: Translate): string {
  return index === LAST_STEP ? COMPLETED_TEXT : t(STEP_TEXTS[index]!)
}

// A stage report's or a refusal's text: a hub problem in the user's words.
export function failureDetail(payload: unknown, t: Translate): string {
  if (isCommandError(payload)) {
    if (payload.kind === 'problem') return describeProblem(payload.message as ProblemDetails, t).detail
    return textOf(payload.message)
  }
  if (payload instanceof Error) return payload.message
  return textOf(payload)
}

const isEmptyPayload = (payload: unknown) => payload === undefined || payload === null || payload === ''

function fail(run: UpdateRun, detail: string) {
  run.steps[run.current] = StepState.Failure
  run.detail = detail
  run.ended = true
}

// One "progress" event; answers whether the run has ended with it.
export function applyProgress(run: UpdateRun, payload: unknown, t: Translate): boolean {
  if (run.ended) return true
  if (!isEmptyPayload(payload)) {
    fail(run, failureDetail(payload, t))
    return true
  }
  run.steps[run.current] = StepState.Completed
  run.current += 1
  if (run.current >= LAST_STEP) {
    run.current = LAST_STEP
    run.steps[LAST_STEP] = StepState.Completed
    run.ended = true
    return true
  }
  run.steps[run.current] = StepState.Ongoing
  return false
}

// The command itself failed. A stage that failed has already said why; a
// refusal before any stage (no session, no such release, another update
// running) reports nothing else, so the current step carries it.
export function applyCommandFailure(run: UpdateRun, error: unknown, t: Translate) {
  if (run.ended) return
  fail(run, failureDetail(error, t))
}
