// The connection page's ways in: locally with stored tokens, by signing in, or
// through the cloud with a saved environment or a pasted token. One call at a
// time (busy); after a success the user's colours and appearance apply and the
// modules page opens.
import { ref } from 'vue'
import { useRouter } from 'vue-router'
import { useToast } from 'primevue/usetoast'
import * as hub from '@/api/hub'
import * as settings from '@/api/settings'
import { Appearance, type HubServerInfo } from '@/api/records'
import { useTexts } from '@/i18n'
import { ACCENT_KEY, SURFACE_KEY, readStored } from '@/shared/colors'
import { errorValue, isUnauthorized, showCommandError, showToast } from '@/shared/errors'
import { useSharedState } from '@/shared/state'
import { DEFAULT_ACCENT, DEFAULT_SURFACE, applyThemeColors, darkFlag } from '@/shared/theme'

// Fixed English texts, never translated.
const FAILED_TO_CONNECT = 'Failed to connect'
const INVALID_ENVIRONMENT = 'invalid environment'
const SELECT_OPTION = 'Select the connection option'

export const SIGN_IN_PORT = 443

export function useConnection(
  selection: () => HubServerInfo | undefined,
  showDialog: (title: string, message: unknown) => void,
) {
  const { t, text } = useTexts()
  const router = useRouter()
  const toast = useToast()
  const mode = useSharedState('mode')
  const conninfo = useSharedState('conninfo')
  const busy = ref(false)
  const invalid = ref(false)
  const signInOpen = ref(false)
  const tokenOpen = ref(false)
  const token = ref('')
  let darkBefore = false

  const showError = (error: unknown) => showDialog(t('login.error.title'), errorValue(error))

  // The page is dark in the default colours whatever the appearance; the
  // appearance itself is read for after the connection.
  async function enter() {
    darkBefore = darkFlag.value
    applyThemeColors(DEFAULT_ACCENT, DEFAULT_SURFACE)
    darkFlag.value = true
    mode.value = await settings.getMode()
  }

  // The status bar and the users page read the user from here: a new connection
  // never keeps the previous hub's.
  async function finish(local: boolean, user?: string) {
    let name = user
    if (name === undefined) {
      try {
        name = (await hub.currentQhubId()).user ?? ''
      } catch {
        name = ''
      }
    }
    conninfo.value = { info: '', user: name, local }
    applyThemeColors(readStored(ACCENT_KEY), readStored(SURFACE_KEY))
    if (mode.value === Appearance.Light) darkFlag.value = false
    else if (mode.value === Appearance.Dark) darkFlag.value = true
    else darkFlag.value = darkBefore
    await router.push('/modules')
  }

  // Runs one connection call; false when it failed (busy is then off again).
  async function attempt(run: () => Promise<unknown>, failed: (e: unknown) => void): Promise<boolean> {
    busy.value = true
    try {
      await run()
      return true
    } catch (e) {
      busy.value = false
      failed(e)
      return false
    }
  }

  async function connectLocally() {
    invalid.value = false
    const entry = selection()
    if (!entry) {
      invalid.value = true
      return
    }
    if (entry.id === '') {
      signInOpen.value = true
      return
    }
    if (entry.address === 'cloud') {
      showDialog(t('login.error.title'), t('login.errors.cloud1.text'))
      return
    }
    const ok = await attempt(
      () => hub.connect(entry),
      (e) => {
        if (isUnauthorized(e)) {
          signInOpen.value = true
        } else {
          invalid.value = true
          showError(e)
        }
      },
    )
    if (ok) await finish(true)
  }

  async function connectRemotely() {
    const entry = selection()
    if (!entry) {
      token.value = ''
      tokenOpen.value = true
      return
    }
    if (entry.id === '') {
      showToast(toast, 'error', FAILED_TO_CONNECT, INVALID_ENVIRONMENT)
      return
    }
    if (await attempt(() => hub.cloudConnect(entry), showError)) await finish(false)
  }

  async function connectWithToken() {
    if (token.value === '' || busy.value) return
    if (!(await attempt(() => hub.cloudConnectWithToken(token.value), showError))) return
    tokenOpen.value = false
    await finish(false)
  }

  async function signIn(username: string, password: string) {
    const entry = selection()
    if (!entry) {
      invalid.value = true
      showToast(toast, 'error', FAILED_TO_CONNECT, SELECT_OPTION)
      return
    }
    const ok = await attempt(
      () => hub.signin(entry.address, SIGN_IN_PORT, username, password),
      (e) => {
        invalid.value = true
        showCommandError(e, toast, text)
      },
    )
    if (!ok) return
    busy.value = false
    signInOpen.value = false
    await finish(true, username)
  }

  return {
    busy,
    invalid,
    signInOpen,
    tokenOpen,
    token,
    enter,
    connectLocally,
    connectRemotely,
    connectWithToken,
    signIn,
  }
}
