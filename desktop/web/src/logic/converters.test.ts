import { describe, expect, it } from 'vitest'
import type { LogicBlockDescriptor } from '@/api/records'
import { BlockNodeConverter, NodeBlockConverter } from './converters'
import { blockDisplayName, isSameLink, LogicBlockDescriptors, type PlacedBlock } from './model'

const terminal = (id: string, type: 'NUMBER' | 'BOOLEAN' | 'STRING') => ({
  id,
  type,
  default: '',
  abbrev: id,
})
const descriptor = (
  name: string,
  inputs: ReturnType<typeof terminal>[],
  outputs: ReturnType<typeof terminal>[],
): LogicBlockDescriptor => ({
  id: { provider: 'Acme', name, version: 3 },
  name: `${name} block`,
  group: 'process',
  inputs,
  outputs,
  config: [],
  state: [],
})
const descriptors = [
  descriptor('Gate', [terminal('a', 'BOOLEAN'), terminal('b', 'NUMBER')], [terminal('q', 'STRING')]),
  descriptor('Gate', [], []),
]
descriptors[1]!.id!.version = 4

// A block in room r1 with a link in, a link out, and a link to an input its type lacks.
const placed: PlacedBlock = {
  block: {
    id: 'g',
    descriptor_id: { provider: 'Acme', name: 'Gate', version: 3 },
    group: 'process',
    name: 'My gate',
    ioType: 'constant',
    ioRegister: { type: 2, id: 'm1', register: 7 },
    config: { k: '1' },
    state: { s: '2' },
  },
  group_id: 'r1',
  pos_x: 40,
  pos_y: -20,
}
const links = [
  { id: 'l1', src: { blockId: 'x', channelId: 1 }, dst: { blockId: 'g', channelId: 2 } },
  { src: { blockId: 'g', channelId: 1 }, dst: { blockId: 'y', channelId: 3 } },
  { src: { blockId: 'z', channelId: 2 }, dst: { blockId: 'g', channelId: 5 } },
  { src: { blockId: 'x', channelId: 1 }, dst: { blockId: 'y', channelId: 1 } },
]

describe('converters', () => {
  it('a placed block becomes a node and comes back unchanged', () => {
    const node = BlockNodeConverter.getInstance().convert(placed, links, descriptors)
    expect(node).toEqual({
      id: 'g',
      name: 'acme_gate_3',
      class: 'block block-process',
      html: 'Block',
      typenode: 'view',
      pos_x: 40,
      pos_y: -20,
      inputs: {
        input_1: { connections: [], kind: 'BOOLEAN' },
        input_2: { connections: [{ node: 'x', channel: 'output_1' }], kind: 'NUMBER' },
        input_5: { connections: [{ node: 'z', channel: 'output_2' }] },
      },
      outputs: { output_1: { connections: [{ node: 'y', channel: 'input_3' }], kind: 'STRING' } },
      data: {
        provider: 'Acme',
        type: 'Gate',
        version: 3,
        group: 'process',
        ioType: 'constant',
        room: 'r1',
        name: 'My gate',
        position: [40, -20],
        ioRegister: { type: 2, id: 'm1', register: 7 },
        config: { k: '1' },
        state: { s: '2' },
      },
    })
    expect(NodeBlockConverter.getInstance().convert(node)).toEqual(placed)
    // The node holds copies: editing it leaves the block alone.
    node.data.config.k = 'changed'
    expect(placed.block.config).toEqual({ k: '1' })
  })

  it('a type not in the list gives no ports but those of its links; no config gives an empty map', () => {
    const bare: PlacedBlock = {
      ...placed,
      block: {
        id: 'g',
        descriptor_id: { provider: 'Other', name: 'Gate', version: 3 },
        group: 'input',
        name: '',
      },
    }
    const node = BlockNodeConverter.getInstance().convert(bare, links.slice(1, 2), descriptors)
    expect(node.inputs).toEqual({})
    expect(node.outputs).toEqual({ output_1: { connections: [{ node: 'y', channel: 'input_3' }] } })
    expect(NodeBlockConverter.getInstance().convert(node).block).toEqual({ ...bare.block, config: {} })
  })

  it.each([
    ['links in, out, to a port the type lacks and elsewhere', links],
    [
      'a link from the block to itself and the same link twice',
      [
        { src: { blockId: 'g', channelId: 1 }, dst: { blockId: 'g', channelId: 1 } },
        ...links,
        { src: { blockId: 'z', channelId: 2 }, dst: { blockId: 'g', channelId: 5 } },
        { src: { blockId: 'g', channelId: 4 }, dst: { blockId: 'h', channelId: 1 } },
      ],
    ],
    ['no links', []],
  ])('convertAll gives what convert gives for each block: %s', (_what, list) => {
    const other: PlacedBlock = {
      ...placed,
      block: { ...placed.block, id: 'h', descriptor_id: { provider: 'Acme', name: 'Gate', version: 4 } },
      group_id: 'r2',
    }
    const blocks = [placed, other, { ...placed, block: { ...placed.block, id: 'x' } }]
    const one = blocks.map((b) => BlockNodeConverter.getInstance().convert(b, list, descriptors))
    expect(BlockNodeConverter.getInstance().convertAll(blocks, list, descriptors)).toEqual(one)
    // Port keys keep the order the links gave them.
    expect(
      BlockNodeConverter.getInstance()
        .convertAll(blocks, list, descriptors)
        .map((n) => [Object.keys(n.inputs), Object.keys(n.outputs)]),
    ).toEqual(one.map((n) => [Object.keys(n.inputs), Object.keys(n.outputs)]))
  })

  it('each converter is one instance', () => {
    expect(BlockNodeConverter.getInstance()).toBe(BlockNodeConverter.getInstance())
    expect(NodeBlockConverter.getInstance()).toBe(NodeBlockConverter.getInstance())
  })
})

describe('model', () => {
  const wrapped = new LogicBlockDescriptors(descriptors)
  it.each([
    [{ provider: 'Acme', name: 'Gate', version: 3 }, 'acme_gate_3', 2, 1],
    [{ provider: 'Acme', name: 'Gate', version: 4 }, 'acme_gate_4', 0, 0],
    [{ provider: 'acme', name: 'Gate', version: 3 }, 'acme_gate_3', 0, 0],
  ])('%o: %s with %d inputs and %d outputs', (id, fq, ins, outs) => {
    expect(wrapped.fullyQualifiedBlockName(id)).toBe(fq)
    expect([wrapped.inputsCount(id), wrapped.outputsCount(id)]).toEqual([ins, outs])
  })

  it.each([
    [links[0]!, { src: { blockId: 'x', channelId: 1 }, dst: { blockId: 'g', channelId: 2 } }, true],
    [links[0]!, { id: 'other', ...links[0]! }, true],
    [links[0]!, { src: { blockId: 'x', channelId: 2 }, dst: { blockId: 'g', channelId: 2 } }, false],
    [links[0]!, { src: { blockId: 'x', channelId: 1 }, dst: { blockId: 'y', channelId: 2 } }, false],
    [links[0]!, { src: { blockId: 'x', channelId: 1 }, dst: { blockId: 'g', channelId: 1 } }, false],
  ])('isSameLink %#', (a, b, same) => expect(isSameLink(a, b)).toBe(same))

  it.each([
    ['My gate', 'My gate'],
    [' x ', ' x '],
    ['  ', 'Gate block'],
  ])('display name of %j is %j', (name, shown) =>
    expect(blockDisplayName({ ...placed.block, name }, descriptors)).toBe(shown),
  )

  it('display name without a name or a known type is empty', () => {
    expect(
      blockDisplayName(
        { ...placed.block, name: '', descriptor_id: { provider: 'n', name: 'n', version: 1 } },
        descriptors,
      ),
    ).toBe('')
  })
})
