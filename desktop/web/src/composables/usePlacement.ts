// Placing a block: its type's outline follows the pointer until the next
// press drops it there; Escape (on release) cancels. Chosen from the keyboard,
// the block lands at once in the middle of the visible canvas, or on the
// nearest free grid spot when a block is there already, and takes the focus.
import { nextTick, onBeforeUnmount, ref } from 'vue'
import type { LogicBlockDescriptor } from '@/api/records'
import { NODE_HEIGHT, NODE_WIDTH } from '@/nodeweave'
import { dropPosition, freeSpot, fromKeyboard, type Box } from '@/logic/placement'
import type { PageBlock } from '@/logic/model'

export interface PlacementTarget {
  descriptor: LogicBlockDescriptor
  // An existing block placed again; a new one otherwise.
  block?: PageBlock
}

export interface PlacementHost {
  outline(id: string): HTMLElement | undefined
  // The editor's canvas layer: drop positions are taken from its corner.
  layer(): HTMLElement | undefined
  container(): HTMLElement | undefined
  zoom(): number
  // The new node's id, when one was placed.
  drop(target: PlacementTarget, x: number, y: number): string | undefined
}

// The boxes of the nodes drawn on the layer, where the editor put them.
function drawnBoxes(layer: HTMLElement): Box[] {
  return [...layer.querySelectorAll<HTMLElement>('.nodeweave-node')].map((el) => ({
    x: parseFloat(el.style.left) || 0,
    y: parseFloat(el.style.top) || 0,
    width: el.offsetWidth || NODE_WIDTH,
    height: el.offsetHeight || NODE_HEIGHT,
  }))
}

// The height a node of this type takes, read from its hidden outline, which
// is shown for the one reading only (no frame is drawn in between).
function outlineHeight(outline: HTMLElement | undefined): number {
  if (!outline) return NODE_HEIGHT
  const shown = outline.classList.contains('placing')
  outline.classList.add('placing')
  const height = outline.querySelector<HTMLElement>('.nodeweave-node')?.offsetHeight ?? 0
  if (!shown) outline.classList.remove('placing')
  return height || NODE_HEIGHT
}

export function usePlacement(host: PlacementHost) {
  const active = ref(false)
  let target: PlacementTarget | null = null
  let shown: HTMLElement | undefined

  function moveTo(x: number, y: number) {
    if (!shown) return
    shown.style.left = `${x}px`
    shown.style.top = `${y}px`
  }

  function hide() {
    if (shown) {
      shown.classList.remove('placing')
      shown.style.left = ''
      shown.style.top = ''
    }
    shown = undefined
  }

  function stop() {
    active.value = false
    target = null
    hide()
    window.removeEventListener('pointermove', onMove, true)
    window.removeEventListener('pointerdown', onPress, true)
    window.removeEventListener('keyup', onKeyUp, true)
  }

  function onMove(e: PointerEvent) {
    moveTo(e.clientX, e.clientY)
  }

  function onPress(e: PointerEvent) {
    const chosen = target
    stop()
    if (!chosen) return
    // The press places the block; it starts nothing else on the canvas.
    e.preventDefault()
    e.stopPropagation()
    const layer = host.layer()
    if (!layer) return
    const [x, y] = dropPosition(e.clientX, e.clientY, layer.getBoundingClientRect(), host.zoom())
    host.drop(chosen, x, y)
  }

  function onKeyUp(e: KeyboardEvent) {
    if (e.key === 'Escape') stop()
  }

  // The node's middle at the view's middle, unless that covers another node.
  function atCentre(chosen: PlacementTarget, outlineId: string) {
    const layer = host.layer()
    const box = host.container()
    if (!layer || !box) return
    const r = box.getBoundingClientRect()
    const [cx, cy] = dropPosition(
      r.left + r.width / 2,
      r.top + r.height / 2,
      layer.getBoundingClientRect(),
      host.zoom(),
    )
    const size = { width: NODE_WIDTH, height: outlineHeight(host.outline(outlineId)) }
    const [x, y] = freeSpot(
      Math.round(cx - size.width / 2),
      Math.round(cy - size.height / 2),
      size,
      drawnBoxes(layer),
    )
    const id = host.drop(chosen, x, y)
    // A dialog that just closed hands the focus back to what opened it as it
    // leaves, on the next render; the node takes it after that. The editor's
    // own focus path selects the node, which opens its properties.
    void nextTick(() => {
      const node = id === undefined ? null : layer.querySelector<HTMLElement>(`[id="node-${id}"]`)
      if (node) node.focus()
      else box.focus()
    })
  }

  function start(chosen: PlacementTarget, outlineId: string, event?: Event) {
    stop()
    if (fromKeyboard(event)) {
      atCentre(chosen, outlineId)
      return
    }
    target = chosen
    active.value = true
    shown = host.outline(outlineId)
    shown?.classList.add('placing')
    const p = event as PointerEvent
    moveTo(p.clientX, p.clientY)
    window.addEventListener('pointermove', onMove, true)
    window.addEventListener('pointerdown', onPress, true)
    window.addEventListener('keyup', onKeyUp, true)
  }

  onBeforeUnmount(stop)

  return { active, start, cancel: stop }
}
