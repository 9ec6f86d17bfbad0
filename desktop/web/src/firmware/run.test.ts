import { describe, expect, it } from 'vitest'
import { applyCommandFailure, applyProgress, startRun, StepState as S } from './run'

// Problem texts as the catalogue would give them, keyed plainly.
const t = (key: string) => `<${key}>`
const problem = { kind: 'problem', message: { status: 400, title: '', detail: '', instance: 4, code: 7 } }

describe('an update run', () => {
  it.each([
    [
      'four empty reports complete all five steps',
      ['', null, undefined, ''],
      [S.Completed, S.Completed, S.Completed, S.Completed, S.Completed],
      '',
      true,
    ],
    [
      'a problem as the second report',
      ['', problem],
      [S.Completed, S.Failure, S.Pending, S.Pending, S.Pending],
      '<rest.4.7>',
      true,
    ],
    [
      'a text as the first report',
      ['download failed: 404'],
      [S.Failure, S.Pending, S.Pending, S.Pending, S.Pending],
      'download failed: 404',
      true,
    ],
    [
      'another error object',
      ['', '', { kind: 'other', message: 'flash refused' }],
      [S.Completed, S.Completed, S.Failure, S.Pending, S.Pending],
      'flash refused',
      true,
    ],
    ['two empty reports', ['', ''], [S.Completed, S.Completed, S.Ongoing, S.Pending, S.Pending], '', false],
    [
      'reports after the end change nothing',
      ['x', '', ''],
      [S.Failure, S.Pending, S.Pending, S.Pending, S.Pending],
      'x',
      true,
    ],
  ])('%s', (_name, reports, steps, detail, ended) => {
    const run = startRun()
    expect(run.steps).toEqual([S.Ongoing, S.Pending, S.Pending, S.Pending, S.Pending])
    let last = false
    for (const r of reports) last = applyProgress(run, r, t)
    expect(run.steps).toEqual(steps)
    expect(run.detail).toBe(detail)
    expect(last).toBe(ended)
  })

  it.each([
    [
      'a refusal before any report fails the first step',
      [],
      'firmware update already in progress',
      [S.Failure, S.Pending],
      'firmware update already in progress',
    ],
    ['a refusal as a problem is described', [''], problem, [S.Completed, S.Failure], '<rest.4.7>'],
    [
      'a stage failure already reported keeps its own text',
      ['', 'upload broke'],
      { kind: 'other', message: 'upload broke (again)' },
      [S.Completed, S.Failure],
      'upload broke',
    ],
    ['a finished run stays finished', ['', '', '', ''], 'late', [S.Completed, S.Completed], ''],
  ])('%s', (_name, reports, error, head, detail) => {
    const run = startRun()
    for (const r of reports) applyProgress(run, r, t)
    applyCommandFailure(run, error, t)
    expect(run.steps.slice(0, 2)).toEqual(head)
    expect(run.detail).toBe(detail)
    expect(run.ended).toBe(true)
  })
})
