// Operation modes and schedules kept by the hub.
import { call } from './commands'
import type { Schedule } from './records'

export const getModes = () => call('logic_config_get_modes')
export const getSchedules = () => call('logic_config_get_schedules')

export const addMode = (name: string) => call('logic_config_add_mode', { name })
export const updateModeName = (id: number, name: string) =>
  call('logic_config_update_mode_name', { id, name })
export const deleteMode = (id: number) => call('logic_config_delete_mode', { id })

// A new schedule starts with the default value 0; the editor sets it later.
export const addSchedule = (scheduleType: number, name: string) =>
  call('logic_config_add_schedule', { scheduleType, name, value: 0 })
export const updateSchedule = (schedule: Schedule) => call('logic_config_update_schedule', { schedule })
export const deleteSchedule = (id: number) => call('logic_config_delete_schedule', { id })

// The local loop that runs scheduled blocks recomputes its activation times.
export const resetScheduledExec = () => call('logic_scheduled_exec_reset')
