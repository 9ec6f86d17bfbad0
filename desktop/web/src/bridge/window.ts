// The desktop window's transport: the WebKit script message handler "qnly"
// takes each message as JSON text and answers with the envelope as JSON text; the backend delivers events by calling
// __qnly_ipc.deliver with a list of {event, payload} values.
import { type EventSink, type Transport, isBytes, toBase64, unwrap } from './transport'

export interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

export interface WindowLike {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> }
  __qnly_ipc?: { deliver(batch: unknown): void }
}

export const HANDLER_NAME = 'qnly'

export function hasWindowBridge(host: WindowLike): boolean {
  return host.webkit?.messageHandlers?.[HANDLER_NAME] !== undefined
}

export function createWindowTransport(host: WindowLike): Transport {
  const handler = host.webkit?.messageHandlers?.[HANDLER_NAME]
  if (!handler) throw new Error('no window bridge in this page')
  let sink: EventSink = () => {}
  host.__qnly_ipc = {
    deliver(batch: unknown) {
      if (!Array.isArray(batch)) return
      for (const item of batch) {
        if (item && typeof item === 'object' && typeof item.event === 'string') sink(item.event, item.payload)
      }
    },
  }
  return {
    kind: 'window',
    async call(command, args) {
      const message = isBytes(args)
        ? { cmd: command, raw: toBase64(args) }
        : { cmd: command, args: args ?? {} }
      // Text both ways: JSON.stringify and JSON.parse are the page's fastest road.
      return unwrap(await handler.postMessage(JSON.stringify(message)))
    },
    onEvents(s) {
      sink = s
    },
  }
}
