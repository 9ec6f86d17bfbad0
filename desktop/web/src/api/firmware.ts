// The firmware catalogue and firmware updates ("progress" follows each stage).
import { call } from './commands'
import type { FirmwareGroupName } from './records'

export const refreshFirmware = (group: FirmwareGroupName) => call('refresh_firmware', { group })
export const getFirmwareList = () => call('get_firmware_list')
export const getUpdateAction = (current: number, update: number) =>
  call('get_update_action', { current, update })
export const updateFirmware = (filename: string, group: FirmwareGroupName) =>
  call('update_firmware', { filename, group })
