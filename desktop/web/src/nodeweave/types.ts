// The editor's document and what its operations and events carry.

export interface ConnectionEntry {
  node: string
  channel: string
}

export interface Port {
  connections: ConnectionEntry[]
  kind?: string
}

// How a node's content is made: the markup text itself (set as text only), a
// copy of a registered element, or a registered view component.
export enum ContentKind {
  Text = 'text',
  Element = 'element',
  View = 'view',
}

export interface NodeRecord<D = unknown> {
  id: string
  name: string
  data: D
  class: string
  html: string
  typenode: ContentKind
  inputs: Record<string, Port>
  outputs: Record<string, Port>
  pos_x: number
  pos_y: number
}

export interface ViewState {
  canvas_x: number
  canvas_y: number
  zoom: number
  zoom_last_view: number
}

export interface Module {
  data: Record<string, NodeRecord>
  state?: ViewState
}

export interface EditorDocument {
  nodeweave: Record<string, Module>
}

export interface ConnectionDescriptor {
  output_id: string
  input_id: string
  output_class: string
  input_class: string
}

export interface PortItem {
  type?: string
}

export interface NodeView {
  component: unknown
  props: Record<string, unknown>
  options: Record<string, unknown>
}
