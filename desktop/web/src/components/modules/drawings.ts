// The five module drawings, each a ModuleSvg of its kind.
import { defineComponent, h, type Component, type PropType } from 'vue'
import type { Module } from '@/api/records'
import { drawingOf, type DrawingKind } from '@/modules/drawing'
import ModuleSvg from './ModuleSvg.vue'

function drawing(name: string, kind: DrawingKind) {
  return defineComponent({
    name,
    inheritAttrs: false,
    props: {
      module: { type: Object as PropType<Module>, required: true },
      interactive: { type: Boolean, default: false },
    },
    emits: ['terminalClick'],
    setup(props, { attrs, emit }) {
      return () =>
        h(ModuleSvg, {
          ...attrs,
          drawing: kind,
          module: props.module,
          interactive: props.interactive,
          onTerminalClick: (n: string) => emit('terminalClick', n),
        })
    },
  })
}

export const HubModuleSvg = drawing('HubModuleSvg', 'hub')
export const RelModuleSvg = drawing('RelModuleSvg', 'relay')
export const IoModuleSvg = drawing('IoModuleSvg', 'io')
export const OneWireModuleSvg = drawing('OneWireModuleSvg', 'onewire')
export const AinModuleSvg = drawing('AinModuleSvg', 'ain')

const BY_KIND: Record<DrawingKind, Component> = {
  hub: HubModuleSvg,
  relay: RelModuleSvg,
  io: IoModuleSvg,
  onewire: OneWireModuleSvg,
  ain: AinModuleSvg,
}

// The drawing of a kind; undefined for kinds that have none.
export function drawingComponent(kind: number): Component | undefined {
  const d = drawingOf(kind)
  return d ? BY_KIND[d] : undefined
}
