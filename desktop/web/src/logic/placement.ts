// Placing a block: its type's outline follows the pointer until the next
// press drops it there; Escape (on release) cancels. Chosen from the keyboard,
// the block lands at once in the middle of the visible canvas.
import { onBeforeUnmount, ref } from 'vue'
import type { LogicBlockDescriptor } from '@/api/records'
import type { PageBlock } from './model'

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
  drop(target: PlacementTarget, x: number, y: number): void
}

// A click from Enter or Space carries no pointer position.
export function fromKeyboard(event: Event | undefined): boolean {
  if (!event) return true
  if (typeof KeyboardEvent !== 'undefined' && event instanceof KeyboardEvent) return true
  return event.type === 'click' && (event as MouseEvent).detail === 0
}

export function dropPosition(clientX: number, clientY: number, origin: { left: number; top: number }, zoom: number): [number, number] {
  return [Math.round((clientX - origin.left) / zoom), Math.round((clientY - origin.top) / zoom)]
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

  function atCentre(chosen: PlacementTarget) {
    const layer = host.layer()
    const box = host.container()
    if (!layer || !box) return
    const r = box.getBoundingClientRect()
    const [x, y] = dropPosition(r.left + r.width / 2, r.top + r.height / 2, layer.getBoundingClientRect(), host.zoom())
    host.drop(chosen, x, y)
    box.focus()
  }

  function start(chosen: PlacementTarget, outlineId: string, event?: Event) {
    stop()
    if (fromKeyboard(event)) {
      atCentre(chosen)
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
