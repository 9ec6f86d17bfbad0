// Local settings of the backend (language, appearance, saved hubs, folders, store).
import { call } from './commands'
import type { Appearance, FontSize, HubServerInfo, LanguageCode } from './records'

export const isProd = () => call('is_prod')
export const getLang = () => call('settings_get_lang')
export const updateLang = (lang: LanguageCode) => call('settings_update_lang', { lang })
export const getMode = () => call('settings_get_mode')
export const updateMode = (mode: Appearance) => call('settings_update_mode', { mode })
export const getQhubs = () => call('settings_get_qhubs')
export const updateQhub = (qhub: HubServerInfo) => call('settings_update_qhub', { qhub })
export const deleteQhub = (qhub: HubServerInfo) => call('settings_delete_qhub', { qhub })
export const getFontSize = () => call('settings_get_font_size')
export const updateFontSize = (size: FontSize) => call('settings_update_font_size', { size })
export const getDataDir = () => call('settings_get_data_dir')
export const getBlocksDir = () => call('settings_get_blocks_dir')
export const updateBlocksDir = (dir: string) => call('settings_update_blocks_dir', { dir })
export const getLoggerVerbose = () => call('settings_get_logger_verbose')
export const updateLoggerVerbose = (verbose: boolean) => call('settings_update_logger_verbose', { verbose })
export const exportStorage = () => call('settings_export_storage')
export const importStorage = (data: string) => call('settings_import_storage', { data })
export const clearStorage = () => call('settings_clear_storage')
