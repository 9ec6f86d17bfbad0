import { describe, expect, it } from 'vitest'
import type { Telemetry } from '@/api/records'
import {
  drawingHeight,
  errorText,
  figures,
  formatBytes,
  formatRate,
  formatTime,
  linkPath,
  nodesOf,
  nodeY,
  shortHost,
  stepLine,
  Trends,
} from './telemetry'

const t = (key: string, values?: Record<string, unknown>) => `${key}${values ? JSON.stringify(values) : ''}`

describe('telemetry formats', () => {
  it.each([
    [0, '0 B'],
    [null, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 2.25, '2.3 MB'],
    [1024 ** 3, '1 GB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('%j bytes read %j', (n, want) => {
    expect(formatBytes(n)).toBe(want)
  })

  it('writes rates per second', () => {
    expect(formatRate(1536)).toBe('1.5 KB/s')
    expect(formatRate(0)).toBe('0 B/s')
  })

  it.each([
    ['node-12345678901.eu.cloud.test', 'node-1234567...test'],
    ['node-1.cloud.quenoly.test123', 'node-1...test123'],
    ['a'.repeat(25), 'a'.repeat(25)],
    ['abcdefghijklmnopqrstuvwxyz0123', 'abcdefghijklmnopqrstuv...'],
  ])('host %j shows as %j', (host, want) => {
    expect(shortHost(host)).toBe(want)
  })

  it('leaves unknown times as a dash', () => {
    expect(formatTime(0, 'en')).toBe('—')
    expect(formatTime(null, 'en')).toBe('—')
    expect(formatTime(undefined, 'en')).toBe('—')
    expect(formatTime(1764999990, 'en')).toMatch(/Dec \d+, \d\d:\d\d:\d\d/)
  })

  it.each([
    [23, 'cloud_telemetry.errors.connection_lost'],
    [255, 'cloud_telemetry.errors.unknown'],
    [42, 'cloud_telemetry.errors.error_code{"code":42}'],
  ])('error %i reads %j', (code, want) => {
    expect(errorText(code, t)).toBe(want)
  })

  it.each([
    [5, 'cloud_telemetry.step: cloud_telemetry.tls_steps.tcp_tls_connect'],
    [9, 'cloud_telemetry.step: cloud_telemetry.tls_steps.step{"step":9}'],
    [0, undefined],
    [null, undefined],
    [undefined, undefined],
  ])('step %j gives the line %j', (step, want) => {
    expect(stepLine(step, t)).toBe(want)
  })
})

const record = (extra: Partial<Telemetry['cloud']> = {}): Telemetry =>
  ({
    cloud: {
      s: 2,
      c: true,
      cc: 1,
      wsd: 0,
      n: 'b',
      ns: 1,
      ct: 0,
      r: { i: { m: 1, b: 100 }, o: { m: 2, b: 200 } },
      w: { i: { m: 3, b: 300 } },
      tp: { i: 10, o: 20 },
      ts: {},
      nd: {},
      er: [],
      ...extra,
    },
    local: { cc: 0, r: { i: { m: 4, b: 400 }, o: { m: 5, b: 500 } }, tp: { i: 1 }, ts: {} },
  }) as unknown as Telemetry

describe('telemetry figures', () => {
  it('sums the four channels, counting what is missing as 0', () => {
    expect(figures(record())).toEqual({
      bytesIn: 800,
      bytesOut: 700,
      messagesIn: 8,
      messagesOut: 7,
      cloudIn: 400,
      cloudOut: 200,
      localIn: 400,
      localOut: 500,
      rateIn: 11,
      rateOut: 20,
    })
  })

  it('keeps the first four nodes by name; the fifth in use leaves none active', () => {
    const nd = Object.fromEntries(['e', 'c', 'a', 'd', 'b'].map((h) => [h, { f: 0, l: 0 }]))
    expect(nodesOf(record({ nd, n: 'b' }))).toEqual([
      { host: 'a', active: false },
      { host: 'b', active: true },
      { host: 'c', active: false },
      { host: 'd', active: false },
    ])
    expect(nodesOf(record({ nd, n: 'e' })).some((n) => n.active)).toBe(false)
    expect(nodesOf(undefined)).toEqual([])
  })

  it('keeps twenty trend points at most', () => {
    const trends = new Trends()
    for (let i = 0; i < 25; i++) trends.add(record({ ns: i }))
    expect(trends.lists.switches).toEqual(Array.from({ length: 20 }, (_, i) => i + 5))
    expect(trends.lists.totalIn).toHaveLength(20)
    expect(trends.lists.clients[0]).toBe(1)
  })
})

describe('topology geometry', () => {
  it.each([
    [0, 240, []],
    [1, 240, [120]],
    [4, 520, [95, 205, 315, 425]],
    [5, 630, [95, 205, 315, 425, 535]],
  ])('%i nodes: %i high, nodes at %j', (count, height, ys) => {
    expect(drawingHeight(count)).toBe(height)
    const at = Array.from({ length: count }, (_, i) => nodeY(i, count, height))
    expect(at).toEqual(ys)
    for (const y of at) expect(y - 32 >= 0 && y + 32 <= height).toBe(true)
  })

  it('bows nearly level links upwards and pulls the control points in', () => {
    expect(linkPath(128, 120, 291, 120, 0.3)).toBe('M 128 120 C 176.9 105, 242.1 105, 291 120')
    expect(linkPath(381, 120, 544, 65, 0.4)).toBe('M 381 120 C 446.2 120, 478.8 65, 544 65')
  })
})
