// The settings page's local settings: each value loads on its own (one that
// fails leaves the others to load), and each choice applies at once and is
// then stored by the backend.
import { onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { useToast } from 'primevue/usetoast'
import * as hub from '@/api/hub'
import * as settings from '@/api/settings'
import { Appearance, FontSize, type HubServerInfo, type ProblemDetails } from '@/api/records'
import { useFramework } from '@/bridge'
import { currentLanguage, isLanguage, setLanguage, useTexts, type Language } from '@/i18n'
import {
  ACCENT_ID_KEY,
  ACCENT_KEY,
  SURFACE_ID_KEY,
  SURFACE_KEY,
  applyFontSize,
  applyStoredColors,
  readStored,
  writeStored,
} from '@/shared/colors'
import { errorText, isProblemError, showProblemPage, showToast } from '@/shared/errors'
import { useSharedState } from '@/shared/state'
import { darkFlag } from '@/shared/theme'

export function useFailureToast() {
  const toast = useToast()
  return (summary: string, error: unknown) => showToast(toast, 'error', summary, errorText(error))
}

function byAddress(list: HubServerInfo[]) {
  const lang = currentLanguage()
  return [...list].sort((a, b) => a.address.localeCompare(b.address, lang))
}

const systemPrefersDark = () => globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false

export function useLocalSettings() {
  const { t, text } = useTexts()
  const framework = useFramework()
  const fail = useFailureToast()
  const mode = useSharedState('mode')
  const connectionInfo = ref('')
  const qhubs = ref<HubServerInfo[]>([])
  const dataDir = ref('')
  const blocksDir = ref('')
  const verbose = ref(false)
  // A page opened directly has read no mode: what it shows is the scheme in force,
  // and the mode follows it so that choosing the other one applies.
  if (mode.value !== Appearance.System) mode.value = darkFlag.value ? Appearance.Dark : Appearance.Light
  const appearance = ref<Appearance>(mode.value)
  const fontSize = ref<FontSize>(FontSize.Medium)
  const language = ref<Language>(currentLanguage())
  const accentId = ref('')
  const surfaceId = ref('')

  async function load<T>(read: () => Promise<T>, apply: (value: T) => void, otherwise?: () => void) {
    try {
      apply(await read())
    } catch (e) {
      if (isProblemError(e)) showProblemPage(e.message as ProblemDetails, text)
      otherwise?.()
    }
  }

  // After the page's own first steps (the colours, the tab widths).
  async function loadAll() {
    await load(
      hub.currentConnectionInfo,
      (v) => (connectionInfo.value = v),
      () => (connectionInfo.value = '-'),
    )
    await load(settings.getQhubs, (v) => (qhubs.value = byAddress(v)))
    await load(settings.getFontSize, (v) => (fontSize.value = v))
    await load(settings.getDataDir, (v) => (dataDir.value = v))
    await load(settings.getLoggerVerbose, (v) => (verbose.value = v))
    await load(settings.getLang, async (v) => {
      if (v && isLanguage(v)) {
        language.value = v
        await setLanguage(v)
      }
    })
    await load(settings.getBlocksDir, (v) => {
      if (v) blocksDir.value = v
    })
  }

  onMounted(() => {
    applyStoredColors()
    accentId.value = readStored(ACCENT_ID_KEY)
    surfaceId.value = readStored(SURFACE_ID_KEY)
  })

  // Dark or Light holds while this page is shown, whatever else flips the flag.
  const stopDarkGuard = watch(darkFlag, (dark) => {
    if (mode.value === Appearance.Dark && !dark) darkFlag.value = true
    else if (mode.value === Appearance.Light && dark) darkFlag.value = false
  })
  onBeforeUnmount(stopDarkGuard)

  async function chooseMode(next: Appearance) {
    appearance.value = next
    if (next === mode.value) return
    mode.value = next
    darkFlag.value = next === Appearance.Dark ? true : next === Appearance.Light ? false : systemPrefersDark()
    try {
      await settings.updateMode(next)
    } catch (e) {
      console.error('the appearance was not stored', e)
      fail('Mode update fail', e)
    }
  }

  function chooseColor(which: 'accent' | 'surface', value: string, color: string) {
    const [chosen, idKey, colorKey] =
      which === 'accent' ? [accentId, ACCENT_ID_KEY, ACCENT_KEY] : [surfaceId, SURFACE_ID_KEY, SURFACE_KEY]
    chosen.value = value
    writeStored(idKey, value)
    writeStored(colorKey, color)
    applyStoredColors()
  }

  async function chooseFontSize(size: FontSize) {
    fontSize.value = size
    applyFontSize(size)
    try {
      await settings.updateFontSize(size)
    } catch {
      // The size shows for this run even when it could not be stored.
    }
  }

  async function chooseLanguage(lang: Language) {
    language.value = lang
    await setLanguage(lang)
    try {
      await settings.updateLang(lang)
    } catch (e) {
      fail('Language update failed', e)
    }
  }

  // A failure puts the switch back, so it never shows logging that is off.
  async function toggleVerbose(next: boolean) {
    verbose.value = next
    try {
      await settings.updateLoggerVerbose(next)
    } catch (e) {
      console.error('debug logging was not switched', e)
      verbose.value = !next
      fail(t('settings.tabs.general.logger.verbose'), e)
    }
  }

  async function chooseBlocksDir() {
    const chosen = await framework.dialog.open({
      directory: true,
      multiple: false,
      defaultPath: blocksDir.value || undefined,
    })
    if (typeof chosen !== 'string') return
    try {
      await settings.updateBlocksDir(chosen)
      blocksDir.value = chosen
    } catch (e) {
      fail(t('settings.tabs.general.blocks_dir'), e)
    }
  }

  return {
    connectionInfo,
    qhubs,
    dataDir,
    blocksDir,
    verbose,
    appearance,
    fontSize,
    language,
    accentId,
    surfaceId,
    loadAll,
    chooseMode,
    chooseColor,
    chooseFontSize,
    chooseLanguage,
    toggleVerbose,
    chooseBlocksDir,
  }
}
