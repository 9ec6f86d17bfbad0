// The block editor's flows: the throttled descriptor check, the save gates and
// the save, compiling, import and export through the file dialogs, and the
// register options of each module kind.
import { onBeforeUnmount, reactive, ref, watch } from 'vue'
import { useToast } from 'primevue/usetoast'
import * as beditor from '@/api/beditor'
import * as modules from '@/api/modules'
import { newBlock, type ModuleKind } from '@/api/records'
import { useFramework } from '@/bridge'
import { currentLanguage, useTexts } from '@/i18n'
import { latestOnly, throttled } from '@/beditor/checker'
import {
  buildLocale,
  exportFileName,
  exportText,
  FILTER_KINDS,
  ImportError,
  importedDescriptor,
  preparedCode,
} from '@/beditor/model'
import { ErrorDialogIcon } from '@/shared/enums'
import { showCommandError, showToast } from '@/shared/errors'
import { useSharedState } from '@/shared/state'

export const CHECK_WINDOW_MS = 300

export interface RegisterOption {
  label: string
  id: number
}

export type ShowError = (header: string, message: string, icon?: ErrorDialogIcon) => void

export function useBlockEditor(showError: ShowError, onNewBlock: () => void) {
  const { t, text } = useTexts()
  const toast = useToast()
  const framework = useFramework()
  const block = useSharedState('edit_block')
  const code = useSharedState('edit_code')

  const checkPassed = ref(false)
  const lastCheckText = ref('')
  const compiled = ref(false)
  const blocked = ref(false)
  const save = reactive({ visible: false, provider: '', providerInvalid: false, version: 1 as number | null })
  const registerOptions = reactive<Record<number, RegisterOption[]>>({})

  const runCheck = latestOnly(
    () => beditor.checkBlockDescriptor(block.value),
    (outcome) => {
      checkPassed.value = outcome.passed
      if (!outcome.passed) lastCheckText.value = outcome.text
    },
  )
  const check = () => void runCheck()
  const throttle = throttled(check, CHECK_WINDOW_MS)
  watch(block, () => throttle.changed(), { deep: true })
  onBeforeUnmount(() => throttle.cancel())

  // Register names in the language of the moment the page was entered.
  async function loadRegisterOptions() {
    for (const kind of FILTER_KINDS) {
      try {
        const ids = await modules.getRegisters(kind as ModuleKind)
        registerOptions[kind] = ids.map((id) => ({ id, label: text(`hardware.ext_${kind}.register_${id}`) }))
      } catch (e) {
        showCommandError(e, toast, text)
        return
      }
    }
  }

  function enter() {
    throttle.changed()
    void loadRegisterOptions()
  }

  function checkErrors() {
    check()
    showError(t('beditor.validation_errors'), lastCheckText.value)
  }

  const locked = (key: 'message' | 'no_code' | 'code_error') =>
    showError(
      t('beditor.save_block.save_locked.title'),
      t(`beditor.save_block.save_locked.${key}`),
      ErrorDialogIcon.Stop,
    )

  async function startSave() {
    if (!checkPassed.value) return locked('message')
    if (code.value === '') return locked('no_code')
    try {
      await beditor.compileCode(preparedCode(code.value))
      compiled.value = true
    } catch {
      compiled.value = false
    }
    if (!compiled.value) return locked('code_error')
    save.visible = true
  }

  async function saveBlock() {
    save.providerInvalid = save.provider === ''
    if (save.providerInvalid) return
    block.value.locales = { [currentLanguage()]: buildLocale(block.value) }
    try {
      // An empty Version goes as null: the backend refuses it and says why.
      await beditor.saveBlock(save.provider, save.version as number, block.value, preparedCode(code.value))
    } catch (e) {
      showCommandError(e, toast, text)
      return
    }
    save.visible = false
    startNewBlock()
    showToast(
      toast,
      'success',
      t('beditor.save_block.save_success.title'),
      t('beditor.save_block.save_success.message'),
    )
  }

  async function compile() {
    try {
      await beditor.compileCode(preparedCode(code.value))
      showToast(
        toast,
        'success',
        t('beditor.tabs.code.compile.title'),
        t('beditor.tabs.code.compile.success'),
      )
    } catch (e) {
      showCommandError(e, toast, text)
    }
  }

  function startNewBlock() {
    block.value = newBlock()
    code.value = ''
    checkPassed.value = false
    compiled.value = false
    save.providerInvalid = false
    lastCheckText.value = ''
    onNewBlock()
  }

  async function whileBlocked<T>(dialog: () => Promise<T>): Promise<T> {
    blocked.value = true
    try {
      return await dialog()
    } finally {
      blocked.value = false
    }
  }

  async function importFile() {
    const summary = 'Import'
    let path: string | string[] | null
    try {
      path = await whileBlocked(() =>
        framework.dialog.open({
          multiple: false,
          directory: false,
          filters: [{ name: 'Block descriptor', extensions: ['json'] }],
        }),
      )
    } catch (e) {
      showToast(toast, 'error', summary, failureText(e))
      return
    }
    if (typeof path !== 'string') return
    try {
      block.value = importedDescriptor(await framework.fs.readTextFile(path))
    } catch (e) {
      showToast(
        toast,
        'error',
        summary,
        e instanceof ImportError ? t('beditor.import.invalid_file_type') : failureText(e),
      )
    }
  }

  async function exportFile() {
    if (!checkPassed.value) return locked('message')
    const summary = t('settings.confirm.title.export')
    const name = exportFileName(block.value.name)
    let path: string | null
    try {
      path = await whileBlocked(async () => {
        let defaultPath = name
        try {
          defaultPath = `${await framework.path.downloadDir()}/${name}`
        } catch {
          // No download folder: the dialog starts where it likes.
        }
        return framework.dialog.save({ defaultPath })
      })
    } catch (e) {
      showToast(toast, 'error', summary, failureText(e))
      return
    }
    if (typeof path !== 'string') return
    try {
      await framework.fs.writeTextFile(path, exportText(block.value))
    } catch (e) {
      showToast(toast, 'error', summary, failureText(e))
      return
    }
    showToast(toast, 'success', summary, 'QHub configuration save successfully')
  }

  return {
    block,
    code,
    checkPassed,
    lastCheckText,
    blocked,
    save,
    registerOptions,
    enter,
    checkErrors,
    startSave,
    saveBlock,
    compile,
    startNewBlock,
    importFile,
    exportFile,
  }
}

function failureText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (typeof e === 'object' && e !== null && 'message' in e && typeof e.message === 'string') return e.message
  return ''
}
