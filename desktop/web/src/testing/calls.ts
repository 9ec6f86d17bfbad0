// What a test's page asked the faked backend: the calls of one command, in order.
import type { FakeTransport } from '@/bridge'

export const callsOf = (t: FakeTransport, command: string) => t.calls.filter((c) => c.command === command)

// Their arguments.
export const argsOf = (t: FakeTransport, command: string) => callsOf(t, command).map((c) => c.args)
