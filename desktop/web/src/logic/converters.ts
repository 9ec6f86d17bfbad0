// Between the page's placed blocks and the editor's node records.
import type { LogicBlockDescriptor, LogicBlockLink } from '@/api/records'
import { deepCopy } from '@/nodeweave/geometry'
import { ContentKind, type NodeRecord, type Port } from '@/nodeweave/types'
import { findDescriptor, LogicBlockDescriptors, type PageBlock, type PlacedBlock } from './model'

// What a logic node carries as its data.
export interface LogicNodeData {
  provider: string
  type: string
  version: number
  group: PageBlock['group']
  ioType?: PageBlock['ioType']
  room: string
  name: string
  position: [number, number]
  ioRegister?: PageBlock['ioRegister']
  config: Record<string, string>
  state?: Record<string, string>
}

export type LogicNode = NodeRecord<LogicNodeData>

type Link = Pick<LogicBlockLink, 'src' | 'dst'>

export class BlockNodeConverter {
  private static instance: BlockNodeConverter | undefined

  static getInstance(): BlockNodeConverter {
    return (this.instance ??= new BlockNodeConverter())
  }

  convert(placed: PlacedBlock, links: Link[], descriptors: LogicBlockDescriptor[]): LogicNode {
    const id = placed.block.id
    return this.build(
      placed,
      links.filter((l) => l.dst.blockId === id),
      links.filter((l) => l.src.blockId === id),
      descriptors,
    )
  }

  // The same as convert for each block, with the link list walked once for
  // them all rather than once per block (a room of thousands of blocks).
  convertAll(placed: PlacedBlock[], links: Link[], descriptors: LogicBlockDescriptor[]): LogicNode[] {
    const ends = new Map<string, { into: Link[]; from: Link[] }>()
    const at = (id: string) => {
      let e = ends.get(id)
      if (!e) ends.set(id, (e = { into: [], from: [] }))
      return e
    }
    for (const link of links) {
      at(link.dst.blockId).into.push(link)
      at(link.src.blockId).from.push(link)
    }
    return placed.map((p) =>
      this.build(p, ends.get(p.block.id)?.into ?? [], ends.get(p.block.id)?.from ?? [], descriptors),
    )
  }

  // `into` and `from`: the links that end and start at the block, in the list's order.
  private build(
    placed: PlacedBlock,
    into: Link[],
    from: Link[],
    descriptors: LogicBlockDescriptor[],
  ): LogicNode {
    const { block } = placed
    const id = block.descriptor_id
    const descriptor = findDescriptor(descriptors, id)
    const inputs: Record<string, Port> = {}
    const outputs: Record<string, Port> = {}
    descriptor?.inputs.forEach((t, i) => (inputs[`input_${i + 1}`] = { connections: [], kind: t.type }))
    descriptor?.outputs.forEach((t, i) => (outputs[`output_${i + 1}`] = { connections: [], kind: t.type }))
    // Links whatever room their other end is in; a port the type lacks is made for the link, kindless.
    for (const link of into)
      (inputs[`input_${link.dst.channelId}`] ??= { connections: [] }).connections.push({
        node: String(link.src.blockId),
        channel: `output_${link.src.channelId}`,
      })
    for (const link of from)
      (outputs[`output_${link.src.channelId}`] ??= { connections: [] }).connections.push({
        node: link.dst.blockId,
        channel: `input_${link.dst.channelId}`,
      })
    const data: LogicNodeData = {
      provider: id.provider,
      type: id.name,
      version: id.version,
      group: block.group,
      ioType: block.ioType,
      room: placed.group_id,
      name: block.name,
      position: [placed.pos_x, placed.pos_y],
      ioRegister: deepCopy(block.ioRegister),
      config: deepCopy(block.config) ?? {},
      state: deepCopy(block.state),
    }
    return {
      id: block.id,
      name: LogicBlockDescriptors.fullyQualifiedBlockName(id),
      data,
      class: `block block-${block.group}`,
      html: 'Block',
      typenode: ContentKind.View,
      inputs,
      outputs,
      pos_x: placed.pos_x,
      pos_y: placed.pos_y,
    }
  }
}

export class NodeBlockConverter {
  private static instance: NodeBlockConverter | undefined

  static getInstance(): NodeBlockConverter {
    return (this.instance ??= new NodeBlockConverter())
  }

  convert(node: LogicNode): PlacedBlock {
    const { data, id, pos_x, pos_y } = deepCopy(node)
    const block: PageBlock = {
      id,
      descriptor_id: { provider: data.provider, name: data.type, version: data.version },
      group: data.group,
      name: data.name,
      config: data.config ?? {},
    }
    if (data.ioType !== undefined) block.ioType = data.ioType
    if (data.ioRegister !== undefined) block.ioRegister = data.ioRegister
    if (data.state !== undefined) block.state = data.state
    return { block, group_id: data.room, pos_x, pos_y }
  }
}

// A drawn connection as a link, and back.
export function descriptorToLink(d: {
  output_id: string
  input_id: string
  output_class: string
  input_class: string
}): Link {
  const n = (key: string) => Number(key.slice(key.lastIndexOf('_') + 1))
  return {
    src: { blockId: d.output_id, channelId: n(d.output_class) },
    dst: { blockId: d.input_id, channelId: n(d.input_class) },
  }
}
