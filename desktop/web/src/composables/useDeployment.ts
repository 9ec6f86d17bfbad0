// The Deploy button's action: confirm, then run the transaction with the
// dialog open. Closing the dialog never stops a run, and a run never starts
// beside another: a second click while one runs only shows it again.
import { reactive, ref } from 'vue'
import { useToast } from 'primevue/usetoast'
import { useTexts } from '@/i18n'
import { newDeployRun, runDeployment, type DeployCommands, DEPLOY_COMMANDS } from '@/logic/deploy'
import { showCommandError } from '@/shared/errors'
import type { Ask } from './ask'

export function useDeployment(gateOpen: () => boolean, ask: Ask, commands: DeployCommands = DEPLOY_COMMANDS) {
  const { t, text } = useTexts()
  const toast = useToast()
  const run = reactive(newDeployRun())
  const visible = ref(false)

  function deploy(event: Event) {
    if (!gateOpen()) return
    if (run.running) {
      visible.value = true
      return
    }
    ask(event, t('logic.confirm.title.deploy'), t('logic.confirm.message.deploy'), () => {
      visible.value = true
      return runDeployment(run, (e) => showCommandError(e, toast, text), commands)
    })
  }

  return { run, visible, deploy }
}
