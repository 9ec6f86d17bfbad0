// The module page's live chart of one register: a point each time the shown
// record is replaced, at most one a second (replacements in between merge),
// the list cut back to 60 points once it holds more than 120.
import { onUnmounted, reactive, type Ref } from 'vue'
import type { Module } from '@/api/records'
import { chartNumber } from '@/modules/format'
import { useRegisterFormat } from './useRegisterFormat'
import type { VariableMetadata } from '@/modules/model'

const SAMPLE_MS = 1000
const MOST_POINTS = 120
const KEPT_POINTS = 60

export function useRegisterChart(shown: Ref<Module | undefined>) {
  const { format } = useRegisterFormat()
  const chart = reactive({
    open: false,
    register: undefined as number | undefined,
    metadata: undefined as VariableMetadata | undefined,
    title: '',
    last: '',
    points: [] as [number, number][],
    version: 0,
  })
  let timer: ReturnType<typeof setTimeout> | undefined
  let sampledAt = 0

  function open(r: { index: number; metadata: VariableMetadata; name: string; alias?: string }) {
    chart.register = r.index
    chart.metadata = r.metadata
    chart.title = r.alias || r.name
    chart.points = []
    chart.last = ''
    chart.open = true
    chart.version++
  }

  function sample() {
    timer = undefined
    sampledAt = Date.now()
    const m = shown.value
    if (chart.register === undefined || !chart.metadata || !m) return
    const value = m.registers?.[String(chart.register)]
    if (value === undefined || value === null) return
    if (chart.points.length > MOST_POINTS) chart.points.splice(0, chart.points.length - KEPT_POINTS)
    chart.last = format(value, chart.metadata)
    const n = chartNumber(value, chart.metadata)
    if (n !== undefined) chart.points.push([Date.now(), n])
    chart.version++
  }

  // Called when the shown record was replaced.
  function recordChanged() {
    if (chart.register === undefined || timer) return
    const wait = sampledAt + SAMPLE_MS - Date.now()
    if (wait <= 0) sample()
    else timer = setTimeout(sample, wait)
  }

  onUnmounted(() => {
    if (timer) clearTimeout(timer)
  })

  return { chart, open, recordChanged }
}
