// The logic page's node-graph editor: its own document of modules, nodes,
// ports and connections, drawn on a pannable, zoomable canvas; every change is
// reported as a named event, synchronously and in registration order.
import type { AppContext, Component, h, InjectionKey, VNode } from 'vue'
import {
  DUPLICATE_OFFSET,
  FIT_MARGIN,
  FLOW_MS,
  GRID,
  HOME,
  MSG_MISSING_CLASSES,
  MSG_NOT_A_CONNECTION,
  MSG_NOT_A_FUNCTION,
  MSG_NO_TARGET_INPUT,
  MSG_NO_TARGET_NODE,
  NODE_HEIGHT,
  NODE_WIDTH,
  WHEEL_ZOOM_STEP,
  ZOOM_MAX,
  ZOOM_MIN,
  ZOOM_STEP,
} from './constants'
import { isEditableTarget } from '@/shared/keys'
import { connectionPath, deepCopy, kindOfTypeClass, snapToGrid, typeClass, uuid4 } from './geometry'
import {
  ContentKind,
  type ConnectionDescriptor,
  type EditorDocument,
  type Module,
  type NodeRecord,
  type NodeView,
  type Port,
  type PortItem,
  type ViewState,
} from './types'

const SVG = 'http://www.w3.org/2000/svg'

// The component framework's own element-creation and render functions.
export interface RenderFunctions {
  h: typeof h
  render: (vnode: VNode | null, container: Element) => void
}

type Listener = (payload: unknown) => void

// Under this key a mounted view finds the editor that mounted it.
export const nodeGraphEditorKey: InjectionKey<NodeGraphEditor> = Symbol('nodeGraphEditor')

const freshView = (): ViewState => ({ canvas_x: 0, canvas_y: 0, zoom: 1, zoom_last_view: 1 })
const freshDocument = (): EditorDocument => ({ nodeweave: { [HOME]: { data: {}, state: freshView() } } })
const connectionKey = (d: ConnectionDescriptor) =>
  `${d.output_id}\u0000${d.input_id}\u0000${d.output_class}\u0000${d.input_class}`
const portNumber = (key: string) => Number(key.slice(key.lastIndexOf('_') + 1))
const byPortNumber = (a: string, b: string) => portNumber(a) - portNumber(b)
const portKey = (nodeId: string, port: string) => `${nodeId}\u0000${port}`

// A port's centre from its node's position, in canvas units, by node and port.
type PortOffsets = Map<string, { x: number; y: number }>

export class NodeGraphEditor {
  // The document and where it is shown.
  graph: EditorDocument = freshDocument()
  module = HOME
  precanvas!: HTMLElement

  zoom = 1
  zoom_min = ZOOM_MIN
  zoom_max = ZOOM_MAX
  zoom_value = ZOOM_STEP
  zoom_previous = 1
  canvas_x = 0
  canvas_y = 0

  // What a port is called to assistive technology; the page gives it its own
  // texts (the editor has none). Ports stay unnamed without it.
  portName: ((node: NodeRecord, side: 'input' | 'output', key: string) => string) | null = null

  // The selection: the nodes in the order they joined, the current node, one connection.
  selectedNodes: string[] = []
  currentNode: string | null = null
  selectedConnection: SVGPathElement | null = null

  private readonly listeners = new Map<string, Listener[]>()
  private readonly views = new Map<string, NodeView>()
  private readonly appContext: AppContext | null
  // Each connection's four values, kept with its element so ids no class can hold still work.
  private readonly descriptors = new WeakMap<Element, ConnectionDescriptor>()
  // The editor's own connection elements by node id (either end) and by their
  // four values, so that a move or a look-up touches only what it concerns
  // instead of every connection. An element someone else took off the layer
  // is skipped and forgotten when met.
  private readonly connectionsByNode = new Map<string, Set<SVGSVGElement>>()
  private readonly connectionsByKey = new Map<string, SVGSVGElement[]>()
  private readonly nodeElements = new Map<string, HTMLElement>()
  private readonly mounted = new Map<string, Element>()
  private readonly flowTimers = new WeakMap<Element, ReturnType<typeof setTimeout>>()

  private posX = 0
  private posY = 0
  private startX = 0
  private startY = 0
  private dragging = false
  // Learnt while a drag lasts: it moves nodes but never resizes them, so after
  // the first move the paths follow without the engine laying the canvas out.
  private dragOffsets: PortOffsets | null = null
  private drawing: SVGSVGElement | null = null
  private drawingFrom: { node: string; port: string; el: HTMLElement } | null = null
  private keyboardLink = false
  private panning = false
  private region: HTMLElement | null = null
  private regionStart = { x: 0, y: 0 }
  private shift = false
  private pressed: Element | null = null
  private lastPressed: Element | null = null
  private deleteButton: SVGSVGElement | null = null
  private locateCounter = 0
  private pointerDown = false
  private started = false

  constructor(
    readonly container: HTMLElement,
    private readonly renderer: RenderFunctions | null = null,
    appContext: AppContext | null = null,
  ) {
    // The views reach this editor through the context handed to them.
    this.appContext = appContext
      ? {
          ...appContext,
          provides: Object.assign(Object.create(appContext.provides as object), {
            [nodeGraphEditorKey as symbol]: this,
          }),
        }
      : null
  }

  // ---- set-up ----

  start() {
    if (this.started) return
    this.started = true
    this.container.tabIndex = 0
    this.precanvas = document.createElement('div')
    this.precanvas.className = 'nodeweave'
    this.container.appendChild(this.precanvas)
    const c = this.container
    c.addEventListener('pointerdown', (e) => this.press(e))
    c.addEventListener('pointermove', (e) => this.move(e))
    c.addEventListener('pointerup', (e) => this.release(e))
    c.addEventListener('contextmenu', (e) => this.contextmenu(e))
    c.addEventListener('keydown', (e) => this.key(e))
    c.addEventListener('wheel', (e) => this.wheel(e), { passive: false })
    c.addEventListener('focusin', (e) => this.focused(e))
    this.draw()
  }

  on(event: string, callback: unknown): boolean {
    if (typeof callback !== 'function') {
      console.error(`${MSG_NOT_A_FUNCTION} ${callback === null ? 'null' : typeof callback}`)
      return false
    }
    const list = this.listeners.get(event) ?? []
    list.push(callback as Listener)
    this.listeners.set(event, list)
    return true
  }

  dispatch(event: string, payload: unknown) {
    for (const callback of [...(this.listeners.get(event) ?? [])]) callback(payload)
  }

  registerNode(
    name: string,
    component: unknown,
    props: Record<string, unknown> = {},
    options: Record<string, unknown> = {},
  ) {
    this.views.set(name, { component, props, options })
  }

  // ---- modules ----

  private get current(): Module | undefined {
    return this.graph.nodeweave[this.module]
  }

  addModule(name: string) {
    this.graph.nodeweave[name] = { data: {}, state: freshView() }
    this.dispatch('moduleCreated', name)
  }

  changeModule(name: string) {
    if (!(name in this.graph.nodeweave)) return
    const leaving = this.current
    if (leaving)
      leaving.state = {
        canvas_x: this.canvas_x,
        canvas_y: this.canvas_y,
        zoom: this.zoom,
        zoom_last_view: this.zoom_previous,
      }
    this.dispatch('moduleChanged', name)
    this.module = name
    this.canvas_x = 0
    this.canvas_y = 0
    this.posX = this.posY = this.startX = this.startY = 0
    this.zoom = 1
    this.zoom_previous = 1
    if (this.precanvas) this.precanvas.style.transform = ''
    this.import(this.graph, false)
    this.restoreCanvasView()
  }

  removeModule(name: string) {
    if (this.module === name) this.changeModule(HOME)
    delete this.graph.nodeweave[name]
    this.dispatch('moduleRemoved', name)
  }

  // ---- content ----

  import(doc: EditorDocument, notify = true) {
    const copy = deepCopy(doc)
    this.unmountAll()
    this.graph = copy
    this.draw()
    if (notify) this.dispatch('import', 'import')
  }

  export(): EditorDocument {
    const copy = deepCopy(this.graph)
    this.dispatch('export', copy)
    return copy
  }

  clear(name: string) {
    this.unmountAll()
    this.module = name
  }

  unmountAll() {
    for (const el of this.mounted.values()) this.renderer?.render(null, el)
    this.mounted.clear()
    this.nodeElements.clear()
    this.connectionsByNode.clear()
    this.connectionsByKey.clear()
    if (this.precanvas) this.precanvas.replaceChildren()
    this.deleteButton = null
    this.drawing = null
    this.drawingFrom = null
    this.region = null
    this.selectedConnection = null
    this.dragOffsets = null
    this.graph = freshDocument()
  }

  // ---- nodes ----

  addNode(
    name: string,
    inputs: PortItem[],
    outputs: PortItem[],
    x: number,
    y: number,
    classes: string,
    data: unknown,
    html: string,
    id: string = uuid4(),
    typenode: ContentKind = ContentKind.View,
  ): string {
    const record: NodeRecord = {
      id,
      name,
      data,
      class: classes,
      html,
      typenode,
      inputs: Object.fromEntries(inputs.map((p, i) => [`input_${i + 1}`, { connections: [], kind: p.type }])),
      outputs: Object.fromEntries(
        outputs.map((p, i) => [`output_${i + 1}`, { connections: [], kind: p.type }]),
      ),
      pos_x: x,
      pos_y: y,
    }
    return this.place(record)
  }

  copyNode(node: NodeRecord, x: number, y: number, classes: string, html: string): string {
    const strip = (ports: Record<string, Port>) =>
      Object.fromEntries(
        Object.entries(ports).map(([k, p]) => [
          k,
          p.kind === undefined ? { connections: [] } : { connections: [], kind: p.kind },
        ]),
      )
    const record: NodeRecord = {
      ...node,
      id: uuid4(),
      data: deepCopy(node.data),
      class: classes,
      html,
      inputs: strip(node.inputs),
      outputs: strip(node.outputs),
      pos_x: x,
      pos_y: y,
    }
    return this.place(record)
  }

  private place(record: NodeRecord): string {
    const module = this.current
    if (!module) return record.id
    module.data[record.id] = record
    this.buildNode(record)
    this.dispatch('nodeCreated', record.id)
    return record.id
  }

  removeNodeId(elementId: string) {
    const id = elementId.startsWith('node-') ? elementId.slice(5) : elementId
    this.removeConnectionsOf(id)
    const content = this.mounted.get(id)
    if (content) this.renderer?.render(null, content)
    this.mounted.delete(id)
    const el = this.nodeElements.get(id)
    if (el) {
      if (this.deleteButton && el.contains(this.deleteButton)) this.deleteButton = null
      ;(el.parentElement ?? el).remove()
    }
    this.nodeElements.delete(id)
    delete this.current?.data[id]
    this.selectedNodes = this.selectedNodes.filter((n) => n !== id)
    if (this.currentNode === id) this.currentNode = null
    this.dispatch('nodeRemoved', id)
  }

  getNodeFromId(id: string): NodeRecord | undefined {
    return deepCopy(this.findRecord(id))
  }

  getNodeFromModuleById(module: string, id: string): NodeRecord | undefined {
    return deepCopy(this.graph.nodeweave[module]?.data[id])
  }

  updateNodeDataFromId(id: string, data: unknown) {
    const record = this.findRecord(id)
    if (record) record.data = data
  }

  propagateNodeChanges(node: NodeRecord) {
    for (const module of Object.values(this.graph.nodeweave)) {
      const record = module.data[node.id]
      if (record) record.data = deepCopy(node.data)
    }
  }

  // When several modules hold the id, the last one in the document's order wins.
  private findRecord(id: string): NodeRecord | undefined {
    let found: NodeRecord | undefined
    for (const module of Object.values(this.graph.nodeweave)) if (module.data[id]) found = module.data[id]
    return found
  }

  private moduleOf(id: string): string | undefined {
    let found: string | undefined
    for (const [name, module] of Object.entries(this.graph.nodeweave)) if (module.data[id]) found = name
    return found
  }

  // ---- connections ----

  addLink(outputId: string, inputId: string, outputClass: string, inputClass: string) {
    const module = this.current
    const from = module?.data[outputId]
    const to = module?.data[inputId]
    if (!from || !to) return
    const d = { output_id: outputId, input_id: inputId, output_class: outputClass, input_class: inputClass }
    if (this.findConnection(d)) return
    this.record(d)
    this.drawConnection(d, to.inputs[inputClass]?.kind)
    this.updatePathsOf([outputId, inputId])
  }

  removeSingleConnection(
    outputId: string,
    inputId: string,
    outputClass: string,
    inputClass: string,
  ): boolean {
    // A node can be in several modules: the shown one holding both ends comes first.
    const shown = this.current
    const moduleName = shown?.data[outputId] && shown.data[inputId] ? this.module : this.moduleOf(outputId)
    if (moduleName === undefined || !this.graph.nodeweave[moduleName]?.data[inputId]) return false
    const from = this.graph.nodeweave[moduleName]!.data[outputId]!
    const entries = from.outputs[outputClass]?.connections ?? []
    if (!entries.some((c) => c.node === inputId && c.channel === inputClass)) return false
    const d = { output_id: outputId, input_id: inputId, output_class: outputClass, input_class: inputClass }
    if (moduleName === this.module) {
      const el = this.findConnection(d)
      if (el) this.takeConnection(el)
    }
    this.unrecord(d, moduleName)
    this.dispatch('connectionRemoved', d)
    return true
  }

  removeConnection() {
    const path = this.selectedConnection
    if (!path) return
    const el = path.parentElement
    const d = el ? this.descriptorOf(el) : undefined
    if (el) this.takeConnection(el)
    this.selectedConnection = null
    if (!d) return
    this.unrecord(d, this.module)
    this.dispatch('connectionRemoved', d)
  }

  updateConnections(
    moduleName: string,
    links: { src: { blockId: string; channelId: number }; dst: { blockId: string; channelId: number } }[],
  ) {
    const module = this.graph.nodeweave[moduleName]
    if (!module) return
    const key = (d: ConnectionDescriptor) =>
      JSON.stringify([d.output_id, d.input_id, d.output_class, d.input_class])
    const wanted = links.map((l) => ({
      output_id: l.src.blockId,
      input_id: l.dst.blockId,
      output_class: `output_${l.src.channelId}`,
      input_class: `input_${l.dst.channelId}`,
    }))
    const wantedKeys = new Set(wanted.map(key))
    const taken = new Map<string, ConnectionDescriptor>()
    for (const node of Object.values(module.data)) {
      for (const [port, p] of Object.entries(node.inputs))
        for (const c of p.connections) {
          const d = { output_id: c.node, input_id: node.id, output_class: c.channel, input_class: port }
          if (!wantedKeys.has(key(d))) taken.set(key(d), d)
        }
      for (const [port, p] of Object.entries(node.outputs))
        for (const c of p.connections) {
          const d = { output_id: node.id, input_id: c.node, output_class: port, input_class: c.channel }
          if (!wantedKeys.has(key(d))) taken.set(key(d), d)
        }
    }
    for (const d of taken.values()) {
      if (moduleName !== this.module) continue
      const el = this.findConnection(d)
      if (!el) continue
      this.takeConnection(el)
      this.unrecord(d, moduleName)
    }
    if (moduleName !== this.module) return
    for (const d of wanted)
      if (!this.findConnection(d)) this.addLink(d.output_id, d.input_id, d.output_class, d.input_class)
  }

  private record(d: ConnectionDescriptor, moduleName = this.module) {
    const module = this.graph.nodeweave[moduleName]
    const from = module?.data[d.output_id]
    const to = module?.data[d.input_id]
    if (!from || !to) return
    ;(from.outputs[d.output_class] ??= { connections: [] }).connections.push({
      node: d.input_id,
      channel: d.input_class,
    })
    ;(to.inputs[d.input_class] ??= { connections: [] }).connections.push({
      node: d.output_id,
      channel: d.output_class,
    })
  }

  private unrecord(d: ConnectionDescriptor, moduleName: string) {
    const module = this.graph.nodeweave[moduleName]
    const from = module?.data[d.output_id]?.outputs[d.output_class]
    const to = module?.data[d.input_id]?.inputs[d.input_class]
    if (from)
      from.connections = from.connections.filter(
        (c) => !(c.node === d.input_id && c.channel === d.input_class),
      )
    if (to)
      to.connections = to.connections.filter((c) => !(c.node === d.output_id && c.channel === d.output_class))
  }

  private connectionElements(): SVGSVGElement[] {
    if (!this.precanvas) return []
    return [...this.precanvas.children].filter(
      (el): el is SVGSVGElement => el.classList.contains('connection') && el !== this.drawing,
    )
  }

  private findConnection(d: ConnectionDescriptor): SVGSVGElement | undefined {
    const list = this.connectionsByKey.get(connectionKey(d))
    if (!list) return undefined
    const live = list.filter((el) => this.isDrawnConnection(el))
    if (live.length === 0) this.connectionsByKey.delete(connectionKey(d))
    else if (live.length !== list.length) this.connectionsByKey.set(connectionKey(d), live)
    return live[0]
  }

  // On the layer, as the editor drew it, and not the one being drawn.
  private isDrawnConnection(el: SVGSVGElement): boolean {
    return (
      el.parentNode === this.precanvas &&
      el !== this.drawing &&
      el.classList.contains('connection') &&
      this.descriptors.has(el)
    )
  }

  // The editor's connections at a node, in the order they were drawn.
  private connectionsAt(id: string): SVGSVGElement[] {
    const set = this.connectionsByNode.get(id)
    if (!set) return []
    const live: SVGSVGElement[] = []
    for (const el of set) {
      if (this.isDrawnConnection(el)) live.push(el)
      else set.delete(el)
    }
    if (set.size === 0) this.connectionsByNode.delete(id)
    return live
  }

  private indexConnection(el: SVGSVGElement, d: ConnectionDescriptor) {
    const old = this.descriptors.get(el)
    if (old) this.unindexConnection(el, old)
    for (const id of [d.output_id, d.input_id]) {
      let set = this.connectionsByNode.get(id)
      if (!set) this.connectionsByNode.set(id, (set = new Set()))
      set.add(el)
    }
    const key = connectionKey(d)
    const list = this.connectionsByKey.get(key)
    if (list) list.push(el)
    else this.connectionsByKey.set(key, [el])
  }

  private unindexConnection(el: SVGSVGElement, d: ConnectionDescriptor) {
    for (const id of [d.output_id, d.input_id]) {
      const set = this.connectionsByNode.get(id)
      set?.delete(el)
      if (set?.size === 0) this.connectionsByNode.delete(id)
    }
    const key = connectionKey(d)
    const list = this.connectionsByKey.get(key)?.filter((e) => e !== el)
    if (list?.length) this.connectionsByKey.set(key, list)
    else this.connectionsByKey.delete(key)
  }

  // Takes a connection element off the layer and out of the index.
  private takeConnection(el: Element) {
    const d = this.descriptors.get(el)
    if (d) this.unindexConnection(el as SVGSVGElement, d)
    el.remove()
  }

  // The four values of a connection element: kept with it, else read from its classes.
  descriptorOf(el: Element): ConnectionDescriptor | undefined {
    const kept = this.descriptors.get(el)
    if (kept) return kept
    const list = [...el.classList]
    if (list[0] !== 'connection') {
      console.error(MSG_NOT_A_CONNECTION)
      return undefined
    }
    const input = list.find((c) => c.startsWith('node_in_node-'))
    const output = list.find((c) => c.startsWith('node_out_node-'))
    const outputClass = list.find((c) => /^output_\d+$/.test(c))
    const inputClass = list.find((c) => /^input_\d+$/.test(c))
    if (!input || !output || !outputClass || !inputClass) {
      console.error(MSG_MISSING_CLASSES)
      return undefined
    }
    return {
      output_id: output.slice(14),
      input_id: input.slice(13),
      output_class: outputClass,
      input_class: inputClass,
    }
  }

  private setConnectionClasses(el: SVGSVGElement, d: ConnectionDescriptor, kind: string | undefined) {
    el.setAttribute(
      'class',
      [
        'connection',
        `node_in_node-${d.input_id}`,
        `node_out_node-${d.output_id}`,
        d.output_class,
        d.input_class,
        typeClass(kind),
      ]
        .filter(Boolean)
        .join(' '),
    )
    this.indexConnection(el, d)
    this.descriptors.set(el, d)
  }

  private newConnectionElement(kind: string | undefined, selected: boolean): SVGSVGElement {
    const svg = document.createElementNS(SVG, 'svg')
    const path = document.createElementNS(SVG, 'path')
    path.setAttribute('class', selected ? 'main-path selected' : 'main-path')
    const circle = document.createElementNS(SVG, 'circle')
    circle.setAttribute('r', '4')
    const tc = typeClass(kind)
    if (tc) circle.setAttribute('class', tc)
    svg.append(path, circle)
    return svg
  }

  private drawConnection(d: ConnectionDescriptor, kind: string | undefined): SVGSVGElement {
    const svg = this.newConnectionElement(kind, false)
    this.setConnectionClasses(svg, d, kind)
    this.precanvas.appendChild(svg)
    return svg
  }

  private removeConnectionsOf(id: string) {
    const all = this.connectionElements()
    const leaving = all.filter(
      (el) => this.descriptors.get(el)?.output_id === id || el.classList.contains(`node_out_node-${id}`),
    )
    const entering = all.filter(
      (el) =>
        !leaving.includes(el) &&
        (this.descriptors.get(el)?.input_id === id || el.classList.contains(`node_in_node-${id}`)),
    )
    for (const group of [leaving, entering]) {
      for (let i = group.length - 1; i >= 0; i--) {
        const el = group[i]!
        const d = this.descriptors.get(el) ?? this.descriptorForRemoval(el)
        if (!d) return
        this.unrecord(d, this.module)
        if (this.selectedConnection && el.contains(this.selectedConnection)) this.selectedConnection = null
        this.takeConnection(el)
        this.dispatch('connectionRemoved', d)
      }
    }
  }

  // An element drawn by someone else: its classes must name the input end.
  private descriptorForRemoval(el: Element): ConnectionDescriptor | undefined {
    const list = [...el.classList]
    if (!list.some((c) => c.startsWith('node_in_node-'))) {
      console.error(MSG_NO_TARGET_NODE)
      return undefined
    }
    if (!list.some((c) => /^input_\d+$/.test(c))) {
      console.error(MSG_NO_TARGET_INPUT)
      return undefined
    }
    return this.descriptorOf(el)
  }

  // ---- drawing ----

  private draw() {
    const module = this.current
    if (!module || !this.precanvas) return
    for (const record of Object.values(module.data)) this.buildNode(record, false)
    for (const record of Object.values(module.data)) {
      for (const [key, port] of Object.entries(record.inputs).sort(([a], [b]) => byPortNumber(a, b)))
        for (const c of port.connections)
          if (module.data[c.node])
            this.drawConnection(
              { output_id: c.node, input_id: record.id, output_class: c.channel, input_class: key },
              port.kind,
            )
    }
    this.updatePathsOf(Object.keys(module.data))
  }

  private buildNode(record: NodeRecord, paths = true) {
    const wrapper = document.createElement('div')
    wrapper.className = 'parent-node'
    const node = document.createElement('div')
    node.id = `node-${record.id}`
    node.className = [
      'nodeweave-node',
      ...record.class.split(/\s+/).filter((c) => c && c !== 'nodeweave-node' && c !== 'selected'),
    ].join(' ')
    node.style.left = `${record.pos_x}px`
    node.style.top = `${record.pos_y}px`
    node.tabIndex = 0
    node.setAttribute('role', 'group')
    const inputs = document.createElement('div')
    inputs.className = 'inputs'
    for (const key of Object.keys(record.inputs).sort(byPortNumber))
      inputs.appendChild(this.portElement(record, 'input', key, record.inputs[key]!.kind))
    const content = document.createElement('div')
    content.className = 'nodeweave_content_node nodeweave_content_node_handle'
    const outputs = document.createElement('div')
    outputs.className = 'outputs'
    for (const key of Object.keys(record.outputs).sort(byPortNumber))
      outputs.appendChild(this.portElement(record, 'output', key, record.outputs[key]!.kind))
    node.append(inputs, content, outputs)
    wrapper.appendChild(node)
    this.precanvas.appendChild(wrapper)
    this.nodeElements.set(record.id, node)
    this.fillContent(record, content)
    this.nameNode(node)
    if (paths) this.updatePaths(record.id)
  }

  private portElement(
    record: NodeRecord,
    side: 'input' | 'output',
    key: string,
    kind: string | undefined,
  ): HTMLElement {
    const el = document.createElement('div')
    el.className = [side, key, typeClass(kind)].filter(Boolean).join(' ')
    el.tabIndex = -1
    el.setAttribute('role', 'button')
    const name = this.portName?.(record, side, key)
    if (name) el.setAttribute('aria-label', name)
    return el
  }

  private fillContent(record: NodeRecord, content: HTMLElement) {
    const view = this.views.get(record.html)
    switch (record.typenode) {
      case ContentKind.Text:
        // Never markup: a node's text is shown as text.
        content.textContent = record.html
        break
      case ContentKind.Element:
        if (view?.component instanceof Node) content.appendChild(view.component.cloneNode(true))
        break
      default:
        if (view && this.renderer) {
          const vnode = this.renderer.h(view.component as Component, { ...view.props })
          if (this.appContext) vnode.appContext = this.appContext
          this.renderer.render(vnode, content)
          this.mounted.set(record.id, content)
        }
    }
  }

  // A node is named by its title (the view's header) once the view has drawn one.
  private nameNode(node: HTMLElement) {
    const title = node.querySelector('.nw-block-title, .node-header')
    if (title) {
      if (!title.id) title.id = `${node.id}-title`
      node.setAttribute('aria-labelledby', title.id)
    }
  }

  // Paths of every connection that ends at the node.
  updatePaths(id: string) {
    this.updatePathsOf([id])
  }

  // Paths of every connection that ends at one of the nodes, each once: all
  // port positions are read before any path is written, so the engine lays
  // the layer out once instead of once per connection. A port found in
  // `offsets` is not read at all; one read is added to them.
  private updatePathsOf(ids: Iterable<string>, offsets?: PortOffsets) {
    const seen = new Set<SVGSVGElement>()
    const drawn: [SVGSVGElement, string][] = []
    let layer: DOMRect | undefined
    const centreOf = (nodeId: string, side: 'inputs' | 'outputs', key: string) => {
      const record = offsets && this.current?.data[nodeId]
      const kept = record && offsets.get(portKey(nodeId, key))
      if (record && kept) return { x: record.pos_x + kept.x, y: record.pos_y + kept.y }
      const port = this.portOf(nodeId, side, key)
      if (!port) return undefined
      const c = this.centre(port, (layer ??= this.precanvas.getBoundingClientRect()))
      if (record) offsets.set(portKey(nodeId, key), { x: c.x - record.pos_x, y: c.y - record.pos_y })
      return c
    }
    for (const id of ids)
      for (const el of this.connectionsAt(id)) {
        if (seen.has(el)) continue
        seen.add(el)
        const d = this.descriptors.get(el)!
        const a = centreOf(d.output_id, 'outputs', d.output_class)
        const b = centreOf(d.input_id, 'inputs', d.input_class)
        if (!a || !b) continue
        drawn.push([el, connectionPath(a.x, a.y, b.x, b.y)])
      }
    for (const [el, d] of drawn) this.setPath(el, d)
  }

  private setPath(svg: Element, d: string) {
    svg.querySelector('.main-path')?.setAttribute('d', d)
    const circle = svg.querySelector('circle') as SVGCircleElement | null
    if (circle) circle.style.setProperty('offset-path', `path('${d}')`)
  }

  private portOf(nodeId: string, side: 'inputs' | 'outputs', key: string): HTMLElement | undefined {
    const node = this.nodeElements.get(nodeId)
    const box = node?.querySelector(`:scope > .${side}`)
    return box
      ? ([...box.children].find((p) => p.classList.contains(key)) as HTMLElement | undefined)
      : undefined
  }

  private centre(el: HTMLElement, l: DOMRect = this.precanvas.getBoundingClientRect()) {
    const r = el.getBoundingClientRect()
    return {
      x: (r.left - l.left) / this.zoom + r.width / this.zoom / 2,
      y: (r.top - l.top) / this.zoom + r.height / this.zoom / 2,
    }
  }

  private toCanvas(x: number, y: number) {
    const l = this.precanvas.getBoundingClientRect()
    return { x: (x - l.left) / this.zoom, y: (y - l.top) / this.zoom }
  }

  private applyTransform() {
    this.precanvas.style.transform = `translate(${this.canvas_x}px, ${this.canvas_y}px) scale(${this.zoom})`
  }

  // ---- selection ----

  private nodeElement(id: string) {
    return this.nodeElements.get(id)
  }

  private unselectNodes() {
    for (const id of this.selectedNodes) {
      this.nodeElement(id)?.classList.remove('selected')
      this.dispatch('nodeUnselected', true)
    }
    this.selectedNodes = []
  }

  private unselectConnection() {
    if (!this.selectedConnection) return
    this.selectedConnection.classList.remove('selected')
    this.selectedConnection = null
    this.dispatch('connectionUnselected', true)
  }

  private clearMarks() {
    for (const p of this.precanvas.querySelectorAll('.input.selected, .output.selected'))
      p.classList.remove('selected')
    for (const p of this.precanvas.querySelectorAll('.main-path.selected, .main-path.dimmed'))
      p.classList.remove('selected', 'dimmed')
  }

  private highlight(port: HTMLElement, nodeId: string, side: 'input' | 'output') {
    port.classList.add('selected')
    const key = [...port.classList].find((c) => c.startsWith(`${side}_`))
    for (const el of this.connectionElements()) {
      const d = this.descriptors.get(el)
      const path = el.querySelector('.main-path')
      const mine =
        d &&
        (side === 'output'
          ? d.output_id === nodeId && d.output_class === key
          : d.input_id === nodeId && d.input_class === key)
      if (mine && d) {
        path?.classList.add('selected')
        const other =
          side === 'output'
            ? this.portOf(d.input_id, 'inputs', d.input_class)
            : this.portOf(d.output_id, 'outputs', d.output_class)
        other?.classList.add('selected')
      } else path?.classList.add('dimmed')
    }
  }

  // A press on a node element, by pointer or by focus.
  private pressNode(node: HTMLElement, ctrl: boolean) {
    const id = node.id.slice(5)
    if (!ctrl && !this.selectedNodes.includes(id)) this.unselectNodes()
    this.unselectConnection()
    if (this.selectedNodes.length < 2) this.dispatch('nodeSelected', { id, ctrl })
    this.currentNode = id
    if (!this.selectedNodes.includes(id)) this.selectedNodes.push(id)
    node.classList.add('selected')
  }

  private startConnection(port: HTMLElement, nodeId: string) {
    this.unselectNodes()
    this.unselectConnection()
    this.highlight(port, nodeId, 'output')
    const key = [...port.classList].find((c) => c.startsWith('output_')) ?? ''
    this.drawing = this.newConnectionElement(kindOfTypeClass(port), true)
    this.drawing.setAttribute('class', 'connection')
    this.drawingFrom = { node: nodeId, port: key, el: port }
    this.precanvas.appendChild(this.drawing)
    this.dispatch('connectionStart', { output_id: nodeId, output_class: key })
  }

  // ---- pointer ----

  private press(e: PointerEvent) {
    this.pointerDown = true
    this.container.focus({ preventScroll: true })
    this.shift = e.shiftKey
    if (this.keyboardLink) this.cancelDrawing()
    if (e.shiftKey) {
      this.unselectNodes()
      const p = this.toCanvas(e.clientX, e.clientY)
      this.regionStart = { x: e.clientX, y: e.clientY }
      const area = document.createElement('div')
      area.className = 'selection-area'
      area.style.left = `${p.x}px`
      area.style.top = `${p.y}px`
      area.style.width = '0px'
      area.style.height = '0px'
      this.region = area
      this.precanvas.appendChild(area)
      return
    }
    let target = e.target as Element
    this.pressed = target
    this.lastPressed = target
    if (e.button === 0) this.removeDeleteButton()
    const content = target.closest?.('.nodeweave_content_node')
    if (content?.parentElement && this.container.contains(content)) target = content.parentElement
    this.clearMarks()
    const first = target.classList?.[0]
    switch (first) {
      case 'nodeweave-node': {
        this.pressNode(target as HTMLElement, e.ctrlKey || e.metaKey)
        if ((this.pressed as Element).tagName !== 'SELECT') this.dragging = true
        this.dragOffsets = null
        break
      }
      case 'output': {
        const nodeId = (target.closest('.nodeweave-node') as HTMLElement).id.slice(5)
        this.startConnection(target as HTMLElement, nodeId)
        break
      }
      case 'input': {
        this.unselectNodes()
        this.unselectConnection()
        this.highlight(
          target as HTMLElement,
          (target.closest('.nodeweave-node') as HTMLElement).id.slice(5),
          'input',
        )
        break
      }
      case 'parent-nodeweave':
      case 'nodeweave': {
        this.unselectNodes()
        for (const node of this.nodeElements.values()) {
          node.classList.remove('selected')
          this.dispatch('nodeUnselected', true)
        }
        this.unselectConnection()
        this.panning = true
        if (first === 'nodeweave') this.currentNode = null
        break
      }
      case 'main-path': {
        this.unselectNodes()
        this.unselectConnection()
        const path = target as SVGPathElement
        this.selectedConnection = path
        path.classList.add('selected')
        const d = path.parentElement ? this.descriptorOf(path.parentElement) : undefined
        if (d) this.dispatch('connectionSelected', d)
        break
      }
      case 'nodeweave-delete':
      case 'delete-link': {
        this.pressDelete()
        break
      }
    }
    this.startX = this.posX = e.clientX
    this.startY = this.posY = e.clientY
    if (first === 'output' || first === 'input' || first === 'main-path') e.preventDefault()
    this.dispatch('clickEnd', e)
  }

  private pressDelete() {
    if (this.currentNode) this.removeNodeId(`node-${this.currentNode}`)
    if (this.selectedConnection) this.removeConnection()
    this.unselectNodes()
    this.unselectConnection()
  }

  private move(e: PointerEvent) {
    if (this.drawing && this.drawingFrom && !this.keyboardLink) {
      const a = this.centre(this.drawingFrom.el)
      const b = this.toCanvas(e.clientX, e.clientY)
      this.setPath(this.drawing, connectionPath(a.x, a.y, b.x, b.y))
    } else if (this.region) {
      const now = this.toCanvas(e.clientX, e.clientY)
      if (e.clientX < this.regionStart.x) this.region.style.left = `${now.x}px`
      if (e.clientY < this.regionStart.y) this.region.style.top = `${now.y}px`
      this.region.style.width = `${Math.abs(e.clientX - this.regionStart.x) / this.zoom}px`
      this.region.style.height = `${Math.abs(e.clientY - this.regionStart.y) / this.zoom}px`
    } else if (this.panning) {
      const x = this.canvas_x + (e.clientX - this.startX)
      const y = this.canvas_y + (e.clientY - this.startY)
      this.dispatch('translate', { x, y })
      this.precanvas.style.transform = `translate(${x}px, ${y}px) scale(${this.zoom})`
    } else if (this.dragging) {
      this.moveSelection(
        (e.clientX - this.posX) / this.zoom,
        (e.clientY - this.posY) / this.zoom,
        'grabbing',
        (this.dragOffsets ??= new Map()),
      )
      this.posX = e.clientX
      this.posY = e.clientY
    }
    this.dispatch('pointermove', { x: e.clientX, y: e.clientY })
  }

  private moveSelection(dx: number, dy: number, cursor: string, offsets?: PortOffsets) {
    const moved: string[] = []
    for (const id of this.selectedNodes) {
      const record = this.current?.data[id]
      const el = this.nodeElement(id)
      if (!record || !el) continue
      record.pos_x += dx
      record.pos_y += dy
      el.style.left = `${record.pos_x}px`
      el.style.top = `${record.pos_y}px`
      el.style.cursor = cursor
      moved.push(id)
    }
    this.updatePathsOf(moved, offsets)
  }

  private release(e: PointerEvent) {
    this.pointerDown = false
    if (this.region) this.selectRegion(e)
    if (this.dragging && (e.clientX !== this.startX || e.clientY !== this.startY)) {
      this.moveSelection(
        (e.clientX - this.posX) / this.zoom,
        (e.clientY - this.posY) / this.zoom,
        'grab',
        this.dragOffsets ?? undefined,
      )
      this.snapSelection()
    }
    this.dragOffsets = null
    if (this.panning) {
      this.canvas_x += e.clientX - this.startX
      this.canvas_y += e.clientY - this.startY
      this.panning = false
    }
    if (this.drawing && !this.keyboardLink) this.finishConnection(e.target as Element)
    this.dragging = false
    this.pressed = null
    this.region?.remove()
    this.region = null
    this.dispatch('mouseUp', e)
  }

  private snapSelection() {
    const snapped: string[] = []
    for (const id of this.selectedNodes) {
      const record = this.current?.data[id]
      const el = this.nodeElement(id)
      if (!record || !el) continue
      record.pos_x = snapToGrid(record.pos_x)
      record.pos_y = snapToGrid(record.pos_y)
      el.style.left = `${record.pos_x}px`
      el.style.top = `${record.pos_y}px`
      el.style.cursor = 'grab'
      snapped.push(id)
    }
    // All paths in one pass, so that the layer is laid out once.
    this.updatePathsOf(snapped)
    for (const id of snapped) this.dispatch('nodeMoved', id)
  }

  private selectRegion(e: PointerEvent) {
    const area = this.region!
    const left = parseFloat(area.style.left)
    const top = parseFloat(area.style.top)
    const right = left + Math.abs(e.clientX - this.regionStart.x) / this.zoom
    const bottom = top + Math.abs(e.clientY - this.regionStart.y) / this.zoom
    for (const record of Object.values(this.current?.data ?? {})) {
      const el = this.nodeElement(record.id)
      if (!el) continue
      const h = el.offsetHeight || NODE_HEIGHT
      if (
        record.pos_x > left - NODE_WIDTH &&
        record.pos_x < right &&
        record.pos_y > top - h &&
        record.pos_y < bottom
      ) {
        el.classList.add('selected')
        if (!this.selectedNodes.includes(record.id)) this.selectedNodes.push(record.id)
      }
    }
  }

  private finishConnection(target: Element | null) {
    const drawn = this.drawing!
    const from = this.drawingFrom!
    this.drawing = null
    this.drawingFrom = null
    this.keyboardLink = false
    const node = target?.closest?.('.nodeweave-node') as HTMLElement | null
    const inputId = node?.id.slice(5)
    if (
      target?.classList?.[0] === 'input' &&
      inputId !== undefined &&
      inputId !== from.node &&
      this.current?.data[inputId]
    ) {
      const inputClass = [...target.classList].find((c) => c.startsWith('input_')) ?? ''
      const d = { output_id: from.node, input_id: inputId, output_class: from.port, input_class: inputClass }
      if (this.findConnection(d)) {
        drawn.remove()
        this.dispatch('connectionCancel', true)
        return
      }
      const kind = this.current.data[inputId]!.inputs[inputClass]?.kind
      if (kind !== kindOfTypeClass(from.el)) {
        drawn.remove()
        return
      }
      drawn.querySelector('.main-path')?.classList.remove('selected')
      this.setConnectionClasses(drawn, d, kind)
      this.record(d)
      this.updatePathsOf([d.output_id, d.input_id])
      this.dispatch('connectionCreated', d)
      return
    }
    drawn.remove()
    this.dispatch('connectionCancel', true)
  }

  private cancelDrawing() {
    this.drawing?.remove()
    this.drawing = null
    this.drawingFrom = null
    this.keyboardLink = false
    this.dispatch('connectionCancel', true)
  }

  // ---- keys ----

  private key(e: KeyboardEvent) {
    // A key means the pointer is no longer pressed here (its release may have been elsewhere).
    this.pointerDown = false
    const target = e.target as Element
    const inField = isEditableTarget(target) || isEditableTarget(this.lastPressed)
    const port = target.classList?.contains('input') || target.classList?.contains('output')
    if (e.key === 'Delete' || e.key === 'Backspace') {
      if (!inField && this.lastPressed) {
        e.preventDefault()
        for (const id of [...this.selectedNodes]) this.removeNodeId(`node-${id}`)
        this.selectedNodes = []
      }
      // Typing in a field reached by Tab is typing only.
      if (!isEditableTarget(target)) this.removeConnection()
      return
    }
    if ((e.ctrlKey || e.metaKey) && (e.key === 'd' || e.key === 'D')) {
      if (isEditableTarget(target)) return
      e.preventDefault()
      this.duplicateSelection()
      return
    }
    if (isEditableTarget(target)) return
    if (port) this.portKey(e, target as HTMLElement)
    else if (target.classList?.contains('nodeweave-node')) this.nodeKey(e, target as HTMLElement)
    else if (e.key === 'Escape' && this.drawing) this.cancelDrawing()
  }

  private duplicateSelection() {
    for (const id of this.selectedNodes) {
      const record = this.current?.data[id]
      const el = this.nodeElement(id)
      if (!record || !el) continue
      const classes = [...el.classList].filter((c) => c !== 'selected' && c !== 'nodeweave-node').join(' ')
      this.copyNode(
        deepCopy(record),
        record.pos_x + DUPLICATE_OFFSET,
        record.pos_y + DUPLICATE_OFFSET,
        classes,
        'Block',
      )
      el.classList.remove('selected')
      this.dispatch('nodeUnselected', true)
    }
    this.selectedNodes = []
  }

  private static readonly ARROWS: Record<string, [number, number]> = {
    ArrowLeft: [-1, 0],
    ArrowRight: [1, 0],
    ArrowUp: [0, -1],
    ArrowDown: [0, 1],
  }

  private nodeKey(e: KeyboardEvent, node: HTMLElement) {
    const arrow = NodeGraphEditor.ARROWS[e.key]
    if (arrow) {
      e.preventDefault()
      if (this.drawing) return
      for (const id of this.selectedNodes) {
        const record = this.current?.data[id]
        if (!record) continue
        record.pos_x = snapToGrid(record.pos_x + arrow[0] * GRID)
        record.pos_y = snapToGrid(record.pos_y + arrow[1] * GRID)
      }
      this.moveSelection(0, 0, '')
      for (const id of this.selectedNodes) this.dispatch('nodeMoved', id)
    } else if (e.key === 'Enter') {
      e.preventDefault()
      const first = node.querySelector(
        ':scope > .inputs > .input, :scope > .outputs > .output',
      ) as HTMLElement | null
      first?.focus()
    } else if (e.key === 'Escape' && this.drawing) this.cancelDrawing()
  }

  private portKey(e: KeyboardEvent, port: HTMLElement) {
    const node = port.closest('.nodeweave-node') as HTMLElement
    const ports = [
      ...node.querySelectorAll(':scope > .inputs > .input, :scope > .outputs > .output'),
    ] as HTMLElement[]
    const at = ports.indexOf(port)
    const step =
      e.key === 'ArrowDown' || e.key === 'ArrowRight'
        ? 1
        : e.key === 'ArrowUp' || e.key === 'ArrowLeft'
          ? -1
          : 0
    if (step !== 0) {
      e.preventDefault()
      ports[(at + step + ports.length) % ports.length]?.focus()
      return
    }
    if (e.key === 'Escape') {
      e.preventDefault()
      if (this.drawing) this.cancelDrawing()
      else node.focus()
      return
    }
    if (e.key !== 'Enter' && e.key !== ' ') return
    e.preventDefault()
    this.clearMarks()
    if (this.drawing) {
      this.finishConnection(port)
      return
    }
    const nodeId = node.id.slice(5)
    if (port.classList.contains('output')) {
      this.startConnection(port, nodeId)
      this.keyboardLink = true
      const a = this.centre(port)
      this.setPath(this.drawing!, connectionPath(a.x, a.y, a.x, a.y))
    } else {
      this.unselectNodes()
      this.unselectConnection()
      this.highlight(port, nodeId, 'input')
    }
  }

  // Tab onto a node selects it as a press does, without a drag.
  private focused(e: FocusEvent) {
    const target = e.target as Element
    if (this.pointerDown || !target.classList?.contains('nodeweave-node')) return
    this.nameNode(target as HTMLElement)
    if (this.drawing) return
    this.lastPressed = target
    this.removeDeleteButton()
    this.clearMarks()
    this.pressNode(target as HTMLElement, false)
  }

  // ---- context menu and delete button ----

  private contextmenu(e: MouseEvent) {
    this.dispatch('contextmenu', e)
    e.preventDefault()
    this.removeDeleteButton()
    const node = this.currentNode ? this.nodeElement(this.currentNode) : undefined
    if (!node) return
    const svg = document.createElementNS(SVG, 'svg')
    svg.setAttribute('class', 'nodeweave-delete')
    svg.setAttribute('viewBox', '0 0 20 20')
    svg.setAttribute('fill', 'currentColor')
    const path = document.createElementNS(SVG, 'path')
    path.setAttribute('class', 'delete-link')
    path.setAttribute('d', 'M6 6 L14 14 M14 6 L6 14')
    svg.appendChild(path)
    node.appendChild(svg)
    this.deleteButton = svg
  }

  private removeDeleteButton() {
    this.deleteButton?.remove()
    this.deleteButton = null
  }

  // ---- zoom and view ----

  private wheel(e: WheelEvent) {
    e.preventDefault()
    this.zoom_value = WHEEL_ZOOM_STEP
    if (e.deltaY > 0) this.zoom_out()
    else this.zoom_in()
  }

  zoom_refresh() {
    this.dispatch('zoom', this.zoom)
    this.canvas_x = (this.canvas_x / this.zoom_previous) * this.zoom
    this.canvas_y = (this.canvas_y / this.zoom_previous) * this.zoom
    this.zoom_previous = this.zoom
    this.applyTransform()
  }

  zoom_in() {
    if (this.zoom < this.zoom_max) {
      this.zoom += this.zoom_value
      this.zoom_refresh()
    }
  }

  zoom_out() {
    if (this.zoom > this.zoom_min) {
      this.zoom -= this.zoom_value
      this.zoom_refresh()
    }
  }

  zoom_reset() {
    if (this.zoom !== 1) {
      this.zoom = 1
      this.zoom_refresh()
    }
  }

  zoom_to_fit(margin = FIT_MARGIN) {
    const nodes = Object.values(this.current?.data ?? {})
    if (nodes.length === 0) return
    let minX = Infinity
    let minY = Infinity
    let maxX = -Infinity
    let maxY = -Infinity
    for (const n of nodes) {
      const el = this.nodeElement(n.id)
      const w = el ? el.offsetWidth : NODE_WIDTH
      const h = el ? el.offsetHeight : NODE_HEIGHT
      minX = Math.min(minX, n.pos_x)
      minY = Math.min(minY, n.pos_y)
      maxX = Math.max(maxX, n.pos_x + w)
      maxY = Math.max(maxY, n.pos_y + h)
    }
    const bw = maxX - minX
    const bh = maxY - minY
    if (!(bw > 0) || !(bh > 0)) return
    const cw = this.container.clientWidth
    const ch = this.container.clientHeight
    const zoom = Math.max(
      Math.min((cw - 2 * margin) / bw, (ch - 2 * margin) / bh, this.zoom_max),
      this.zoom_min,
    )
    this.zoom = zoom
    this.zoom_previous = zoom
    const cx = minX + bw / 2
    const cy = minY + bh / 2
    const hw = this.precanvas.offsetWidth / 2
    const hh = this.precanvas.offsetHeight / 2
    this.canvas_x = cw / 2 - cx * zoom - hw * (1 - zoom)
    this.canvas_y = ch / 2 - cy * zoom - hh * (1 - zoom)
    this.applyTransform()
    this.dispatch('zoom', zoom)
  }

  locateNextBlock() {
    const nodes = Object.values(this.current?.data ?? {})
    if (nodes.length === 0) return
    this.centerViewAtNode(nodes[this.locateCounter % nodes.length]!)
    this.locateCounter++
  }

  centerViewAtNode(node: NodeRecord) {
    const el = this.nodeElement(node.id)
    if (!el) return
    const layer = this.precanvas.getBoundingClientRect()
    const w = layer.width / this.zoom
    const h = layer.height / this.zoom
    this.canvas_x = -(node.pos_x - w / 2 + NODE_WIDTH / 2)
    this.canvas_y = -(node.pos_y - h / 2 + el.getBoundingClientRect().height / 2)
    this.zoom = 1
    this.zoom_previous = 1
    this.applyTransform()
  }

  restoreCanvasView() {
    const state = this.current?.state
    if (!state) return
    this.canvas_x = state.canvas_x
    this.canvas_y = state.canvas_y
    this.zoom = state.zoom
    this.zoom_previous = state.zoom_last_view
    this.applyTransform()
  }

  // ---- flow ----

  executeDataFlowAnimation(nodeId: string, channel: number) {
    const key = `output_${channel}`
    for (const el of this.connectionsAt(nodeId)) {
      const d = this.descriptors.get(el)
      if (!d || d.output_id !== nodeId || d.output_class !== key) continue
      const circle = el.querySelector('circle')
      if (!circle || this.flowTimers.has(circle)) continue
      circle.classList.add('run')
      this.flowTimers.set(
        circle,
        setTimeout(() => {
          circle.classList.remove('run')
          this.flowTimers.delete(circle)
        }, FLOW_MS),
      )
    }
  }
}
