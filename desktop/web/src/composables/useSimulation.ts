// The logic page's local simulation: on runs the constant blocks once and
// starts the scheduled runs, off stops them. The flag and its bus message
// change only once the backend has done it, so the views never show a
// simulation that is not running.
import { ref, type Ref } from 'vue'
import * as logic from '@/api/logic'
import { useTexts } from '@/i18n'
import { useFailureToast } from './useLocalSettings'

// The page's flag; `set` changes it and tells the node views.
export interface SimulationFlag {
  active: Readonly<Ref<boolean>>
  set: (on: boolean) => void
}

export function useSimulation(flag: SimulationFlag) {
  const { active } = flag
  const { t } = useTexts()
  const fail = useFailureToast()
  const busy = ref(false)

  async function run(on: boolean): Promise<boolean> {
    busy.value = true
    try {
      if (on) {
        await logic.executeAllConstantBlocks()
        await logic.scheduledExecStart()
      } else {
        await logic.scheduledExecStop()
      }
    } catch (e) {
      fail(t(on ? 'logic.toolbar.simulation_start' : 'logic.toolbar.simulation_stop'), e)
      return false
    } finally {
      busy.value = false
    }
    flag.set(on)
    return true
  }

  async function toggle() {
    if (busy.value) return
    await run(!active.value)
  }

  // Before the configuration is replaced; a stop that fails is shown and the caller goes on.
  async function stop() {
    if (active.value) await run(false)
  }

  return { active, busy, toggle, stop }
}
