// The framework operations the UI uses: window buttons and drag region, file
// dialogs and message boxes, whole-file reads and writes of chosen files, the
// download folder, and the platform name the backend placed in the page.
import type { Bridge } from './bridge'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenOptions {
  title?: string
  multiple?: boolean
  directory?: boolean
  defaultPath?: string
  filters?: DialogFilter[]
}

export interface SaveOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

export type MessageKind = 'info' | 'warning' | 'error'

const WINDOW = 'main'

export function framework(bridge: Bridge) {
  const call = <T>(key: string, args: Record<string, unknown> = {}) => bridge.invoke<T>(`plugin:${key}`, args)
  return {
    window: {
      minimize: () => call<null>('window|minimize', { label: WINDOW }),
      toggleMaximize: () => call<null>('window|toggle_maximize', { label: WINDOW }),
      close: () => call<null>('window|close', { label: WINDOW }),
      startDragging: () => call<null>('window|start_dragging', { label: WINDOW }),
      internalToggleMaximize: () => call<null>('window|internal_toggle_maximize', { label: WINDOW }),
    },
    dialog: {
      // A path, a list of paths (multiple), or null when the user cancels.
      open: (options: OpenOptions = {}) => call<string | string[] | null>('dialog|open', { options }),
      save: (options: SaveOptions = {}) => call<string | null>('dialog|save', { options }),
      message: (message: string, options: { title?: string; kind?: MessageKind } = {}) =>
        call<null>('dialog|message', { message, ...options }),
    },
    fs: {
      readTextFile: (path: string) => call<string>('fs|read_text_file', { path }),
      writeTextFile: (path: string, contents: string) => call<null>('fs|write_text_file', { path, contents }),
    },
    path: {
      downloadDir: () => call<string>('path|resolve_directory', { directory: 'download' }),
      join: (...paths: string[]) => call<string>('path|join', { paths }),
    },
  }
}

// Where a save dialog starts for `name`: the download folder, else wherever it likes.
export async function downloadPathFor(fw: ReturnType<typeof framework>, name: string): Promise<string> {
  try {
    return `${await fw.path.downloadDir()}/${name}`
  } catch {
    return name
  }
}

export function osPlatform(host: { __QNLY_OS__?: { platform?: string } } = globalThis as never): string {
  return host.__QNLY_OS__?.platform ?? 'unknown'
}
