// Deploying the local logic to the hub: the four steps of the backend's
// transaction, run in order and stopped at the first failure, and the gate
// that keeps a faulty configuration from being sent. Never rolls back: the
// hub applies nothing until the last step commits.
import type { LogicBlock, LogicBlockDescriptor } from '@/api/records'
import * as logic from '@/api/logic'
import { StepState } from '@/firmware/run'
import { findDescriptor } from './model'
import { validateBlock } from './validation'

export { StepState }

export interface DeployStep {
  id: number
  content: string
  progress: StepState
}

export const DEPLOY_STEP_KEYS = [
  'deploy.steps.init',
  'deploy.steps.config',
  'deploy.steps.program',
  'deploy.steps.commit',
] as const

export interface DeployCommands {
  start: () => Promise<number>
  config: (txId: number) => Promise<unknown>
  programs: (txId: number) => Promise<unknown>
  end: (txId: number) => Promise<unknown>
}

export const DEPLOY_COMMANDS: DeployCommands = {
  start: logic.deployStart,
  config: logic.deployConfig,
  programs: logic.deployPrograms,
  end: logic.deployEnd,
}

export interface DeployRun {
  steps: DeployStep[]
  running: boolean
  // The failed step's error as the backend sent it.
  error: unknown
  failed: boolean
}

export function newDeployRun(): DeployRun {
  return { steps: pendingSteps(), running: false, error: undefined, failed: false }
}

function pendingSteps(): DeployStep[] {
  return DEPLOY_STEP_KEYS.map((content, id) => ({ id, content, progress: StepState.Pending }))
}

// Runs the transaction on `run` (a reactive record, so the dialog follows each
// step); `onError` shows the failure. Resolves whether every step completed.
export async function runDeployment(
  run: DeployRun,
  onError: (error: unknown) => void,
  commands: DeployCommands = DEPLOY_COMMANDS,
): Promise<boolean> {
  run.steps = pendingSteps()
  run.error = undefined
  run.failed = false
  run.running = true
  let txId = 0
  const calls: (() => Promise<unknown>)[] = [
    async () => {
      txId = await commands.start()
    },
    () => commands.config(txId),
    () => commands.programs(txId),
    () => commands.end(txId),
  ]
  try {
    for (const [index, call] of calls.entries()) {
      const step = run.steps[index]!
      step.progress = StepState.Ongoing
      try {
        await call()
      } catch (e) {
        step.progress = StepState.Failure
        run.error = e
        run.failed = true
        onError(e)
        return false
      }
      step.progress = StepState.Completed
    }
    return true
  } finally {
    run.running = false
  }
}

// Open unless a block whose descriptor is known fails validation; with no
// canvas, no block or no descriptor there is nothing to hold back.
export function deployGateOpen(
  canvasReady: boolean,
  blocks: LogicBlock[],
  descriptors: LogicBlockDescriptor[],
): boolean {
  if (!canvasReady || blocks.length === 0 || descriptors.length === 0) return true
  return blocks.every((block) => {
    const descriptor = findDescriptor(descriptors, block.descriptor_id)
    return !descriptor || !validateBlock(block, descriptor).hasErrors
  })
}
