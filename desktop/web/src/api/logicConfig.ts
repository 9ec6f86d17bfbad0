// Operation modes and schedules kept by the hub.
import { call } from './commands'

export const getModes = () => call('logic_config_get_modes')
export const getSchedules = () => call('logic_config_get_schedules')
