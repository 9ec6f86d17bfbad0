import { describe, expect, it } from 'vitest'
import { createBus } from './bus'

describe('in-page bus', () => {
  it('runs handlers of a name in subscription order, then those of "*" with the name', () => {
    const bus = createBus()
    const seen: string[] = []
    bus.listen('*', (name, payload) => seen.push(`*:${name}:${String(payload)}`))
    bus.listen('logic-block-data-changed', (p) => seen.push(`a:${String(p)}`))
    const off = bus.listen('logic-block-data-changed', (p) => seen.push(`b:${String(p)}`))
    bus.event('logic-block-data-changed', 1)
    off()
    bus.event('logic-block-data-changed', 2)
    bus.event('other', 3)
    expect(seen).toEqual([
      'a:1',
      'b:1',
      '*:logic-block-data-changed:1',
      'a:2',
      '*:logic-block-data-changed:2',
      '*:other:3',
    ])
  })

  it('unsubscribing twice removes nothing else', () => {
    const bus = createBus()
    const seen: number[] = []
    const off = bus.listen('*', () => seen.push(1))
    bus.listen('*', () => seen.push(2))
    off()
    off()
    bus.event('x')
    expect(seen).toEqual([2])
  })
})
