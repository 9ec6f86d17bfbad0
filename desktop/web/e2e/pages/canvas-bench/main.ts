// The canvas benchmark page: one room of N blocks of the sample library with
// about 1.5 N links, loaded as the logic page loads a room (converters, import,
// its zoom limits) and drawn with the page's own block view. It times the load
// until a frame with every node and path drawn has rendered, and records frame
// timestamps while the driver's pointer actions run. Query: n (blocks), scheme,
// profile (1: time the editor's steps). The driver reads window.__bench.
import { createApp, h, render } from 'vue'
import PrimeVue from 'primevue/config'
import ToastService from 'primevue/toastservice'
import '@/styles/main.css'
import type { LogicBlockDescriptor } from '@/api/records'
import { createFakeTransport, installBridge } from '@/bridge'
import BlockViewNodeweave from '@/components/logic/BlockViewNodeweave.vue'
import { i18n } from '@/i18n'
import { BlockNodeConverter, type LogicNode } from '@/logic/converters'
import type { PlacedBlock } from '@/logic/model'
import { NodeGraphEditor, type EditorDocument } from '@/nodeweave'
import { darkFlag, themeOptions } from '@/shared/theme'
import adder from '@sample/blocks/acme/1/adder/definition.json'
import adderEn from '@sample/blocks/acme/1/adder/en.json'
import constant from '@sample/blocks/acme/1/constant/definition.json'
import relay from '@sample/blocks/acme/2/relay/definition.json'
import type { Profile, Recording } from './recording'

const query = new URLSearchParams(location.search)
const count = Math.max(1, Number(query.get('n') ?? 1000))
const profiling = query.get('profile') === '1'
darkFlag.value = query.get('scheme') === 'dark'
document.documentElement.style.fontSize = '14px'

const extraCss = query.get('css')
if (extraCss)
  document.head.appendChild(Object.assign(document.createElement('style'), { textContent: extraCss }))
installBridge(createFakeTransport({ logic_synchronize_blocks_state: () => null, modules_find: () => null }))

// The library's ids come from its folders: provider, version, name.
const descriptor = (def: object, name: string, version: number, locales?: object) =>
  ({
    ...def,
    id: { provider: 'acme', name, version },
    ...(locales ? { locales: { en: locales } } : {}),
  }) as LogicBlockDescriptor
const descriptors = [
  descriptor(adder, 'adder', 1, adderEn),
  descriptor(constant, 'constant', 1),
  descriptor(relay, 'relay', 2),
]
const [ADDER, CONSTANT, RELAY] = descriptors as [
  LogicBlockDescriptor,
  LogicBlockDescriptor,
  LogicBlockDescriptor,
]

// Columns of ROWS blocks, left to right: the first all constants, then in each
// group of eight rows six adders, a constant and a relay. Each adder takes both
// inputs from the column before it (never a relay, which has no output).
const ROWS = 40
const DX = 320
const DY = 160
const kindAt = (i: number) => (i < ROWS ? CONSTANT : i % 8 === 7 ? RELAY : i % 8 === 3 ? CONSTANT : ADDER)
const placed: PlacedBlock[] = []
const links: { src: { blockId: string; channelId: number }; dst: { blockId: string; channelId: number } }[] =
  []
const idOf = (i: number) => `b${i}`
for (let i = 0; i < count; i++) {
  const d = kindAt(i)
  const col = Math.floor(i / ROWS)
  const row = i % ROWS
  placed.push({
    block: {
      id: idOf(i),
      descriptor_id: d.id!,
      group: d.group,
      name: '',
      ...(d.ioType ? { ioType: d.ioType } : {}),
      config: d === CONSTANT ? { level: '1' } : {},
    },
    group_id: 'room',
    pos_x: 40 + col * DX,
    pos_y: 40 + row * DY,
  })
  if (d !== ADDER) continue
  const before = (r: number) => {
    const at = (col - 1) * ROWS + ((r + ROWS) % ROWS)
    return kindAt(at) === RELAY ? at - 1 : at
  }
  links.push({ src: { blockId: idOf(before(row)), channelId: 1 }, dst: { blockId: idOf(i), channelId: 1 } })
  links.push({
    src: { blockId: idOf(before(row + 1)), channelId: 1 },
    dst: { blockId: idOf(i), channelId: 2 },
  })
}

// Inclusive time and calls of the editor's steps, by name.
const profile: Profile = {}
if (profiling) {
  const proto = NodeGraphEditor.prototype as unknown as Record<string, (...a: unknown[]) => unknown>
  for (const name of Object.getOwnPropertyNames(proto)) {
    const original = Object.getOwnPropertyDescriptor(proto, name)?.value as
      ((...a: unknown[]) => unknown) | undefined
    if (name === 'constructor' || typeof original !== 'function') continue
    proto[name] = function (this: unknown, ...args: unknown[]) {
      const t = performance.now()
      try {
        return original.apply(this, args)
      } finally {
        const p = (profile[name] ??= { ms: 0, calls: 0 })
        p.ms += performance.now() - t
        p.calls++
      }
    }
  }
}

const app = createApp({ render: () => null })
app.use(PrimeVue, { theme: themeOptions })
app.use(ToastService)
app.use(i18n)
app.mount(document.createElement('div'))
if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }))
await document.fonts.ready

const editor = new NodeGraphEditor(document.getElementById('nodeweave')!, { h, render }, app._context)
editor.start()
editor.registerNode('Block', BlockViewNodeweave, { logicBlockDescriptors: descriptors })
editor.addModule('room')
editor.changeModule('room')

const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(r))
// Runs after the rendering of the frame whose callback posted it.
const afterRendering = () =>
  new Promise<number>((r) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => r(performance.now())
    channel.port2.postMessage(null)
  })
const drawn = () =>
  document.querySelectorAll('.nodeweave .nw-block-title').length === count &&
  document.querySelectorAll('.nodeweave > svg.connection > .main-path[d]').length === links.length

// The load, as the logic page loads a room.
const t0 = performance.now()
const data: Record<string, LogicNode> = {}
const nodes = BlockNodeConverter.getInstance().convertAll(placed, links, descriptors)
placed.forEach((p, i) => (data[p.block.id] = nodes[i]!))
const doc: EditorDocument = { nodeweave: { room: { data } } }
const tConverted = performance.now()
editor.import(doc)
editor.zoom_min = 0.2
editor.zoom_max = 2
editor.zoom = 1
editor.zoom_refresh()
const tImported = performance.now()
let frames = 0
let tFirstFrame = 0
for (;;) {
  const t = await nextFrame()
  if (frames++ === 0) tFirstFrame = t
  if (drawn() || frames > 600) break
}
const tReady = await afterRendering()
const loadProfile = structuredClone(profile)

// Frame recording for the driver's actions.
let recording: Recording | null = null
let handling = 0
addEventListener('pointermove', () => (handling = performance.now()), true)
addEventListener('pointermove', () => {
  recording?.inputs.push([handling, performance.now()])
  if (recording) recording.moves++
})
addEventListener(
  'pointerdown',
  () => recording && !recording.down && (recording.down = performance.now()),
  true,
)
addEventListener('pointerup', () => recording && (recording.up = performance.now()), true)
// Each recording has a chain of callbacks of its own: one left over from the
// last recording would record every frame twice.
const ticker = (r: Recording) =>
  function tick(t: number) {
    if (recording !== r) return
    const at = r.frames.push(t) - 1
    const start = performance.now()
    void afterRendering().then((end) => (r.renders[at] = [start, end]))
    requestAnimationFrame(tick)
  }

// An empty spot of the canvas in view near its bottom right, for a press that
// pans up and to the left.
function emptySpot(): { x: number; y: number } | null {
  const box = editor.container.getBoundingClientRect()
  for (let y = box.bottom - 100; y > box.top + 500; y -= 7)
    for (let x = box.right - 100; x > box.left + 700; x -= 7) {
      const at = document.elementFromPoint(x, y)
      if (at === editor.precanvas || at === editor.container) return { x: Math.round(x), y: Math.round(y) }
    }
  return null
}

Object.assign(globalThis, {
  __bench: {
    ready: true,
    editor,
    blocks: count,
    links: links.length,
    drawn: drawn(),
    load: {
      total: tReady - t0,
      convert: tConverted - t0,
      import: tImported - tConverted,
      toFirstFrame: tFirstFrame - tImported,
      frames,
    },
    loadProfile,
    profile,
    emptySpot,
    // The adder in the third column, third row: two links in, two out.
    dragTarget: idOf(2 * ROWS + 2),
    record() {
      for (const k of Object.keys(profile)) delete profile[k]
      recording = { frames: [], renders: [], inputs: [], down: 0, up: 0, moves: 0 }
      requestAnimationFrame(ticker(recording))
    },
    async stop(): Promise<Recording> {
      await nextFrame()
      await nextFrame()
      await afterRendering()
      const r = recording!
      recording = null
      return r
    },
  },
})
