// What the page records and the driver reads (window.__bench).

// Every frame's timestamp, when its rendering began and ended (the callback,
// then a message posted from it), and each pointer event's handling (from the
// first listener on the way down to the last on the way up).
export interface Recording {
  frames: number[]
  renders: [number, number][]
  inputs: [number, number][]
  down: number
  up: number
  moves: number
}

// The editor's steps by name: inclusive time and calls.
export type Profile = Record<string, { ms: number; calls: number }>
