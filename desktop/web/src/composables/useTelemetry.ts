// The hub's link statistics, fetched at once and every five seconds while the
// section shows; two failures in a row pause the polling until the switch
// turns it on again.
import { onMounted, onUnmounted, reactive, ref, shallowRef, watch } from 'vue'
import { useToast } from 'primevue/usetoast'
import type { Telemetry } from '@/api/records'
import { getCloudTelemetry } from '@/api/modules'
import { useTexts } from '@/i18n'
import { POLL_MS, Trends } from '@/modules/telemetry'
import { showCommandError } from '@/shared/errors'

export function useTelemetry(isActive: () => boolean) {
  const { text } = useTexts()
  const toast = useToast()
  const record = shallowRef<Telemetry>()
  const loading = ref(false)
  const loadError = ref(false)
  const autoRefresh = ref(true)
  const trends = reactive(new Trends())
  // Bumped with every new record: the charts redraw on it.
  const version = ref(0)
  let failures = 0
  let timer: ReturnType<typeof setInterval> | undefined
  let alive = true

  async function fetch() {
    if (loading.value) return
    loading.value = true
    try {
      const next = await getCloudTelemetry()
      if (!alive) return
      record.value = next
      failures = 0
      loadError.value = false
      trends.add(next)
      version.value++
    } catch (e) {
      if (!alive) return
      failures++
      loadError.value = true
      showCommandError(e, toast, text)
      if (failures >= 2 && autoRefresh.value) setAuto(false)
    } finally {
      loading.value = false
    }
  }

  function stopTimer() {
    if (timer) clearInterval(timer)
    timer = undefined
  }

  function startTimer() {
    stopTimer()
    timer = setInterval(() => {
      if (autoRefresh.value && isActive()) void fetch()
    }, POLL_MS)
  }

  function setAuto(on: boolean) {
    autoRefresh.value = on
    if (!on) {
      stopTimer()
      return
    }
    if (!isActive()) return
    failures = 0
    loadError.value = false
    void fetch()
    startTimer()
  }

  function activate() {
    if (autoRefresh.value) {
      void fetch()
      startTimer()
    }
  }

  watch(isActive, (active) => (active ? activate() : stopTimer()))
  onMounted(() => {
    if (isActive()) activate()
  })
  onUnmounted(() => {
    alive = false
    stopTimer()
  })

  return { record, loading, loadError, autoRefresh, trends, version, fetch, setAuto }
}
