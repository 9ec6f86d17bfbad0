// Connecting to a hub, ending the connection and what the session knows.
import { call } from './commands'
import type { HubServerInfo } from './records'

export const connect = (qhub: HubServerInfo) => call('qhub_connect', { qhub })
export const signin = (host: string, port: number, username: string, password: string) =>
  call('qhub_signin', { host, port, username, password })
export const cloudConnectWithToken = (token: string) => call('qhub_cloud_connect', { token })
export const cloudConnect = (qhub: HubServerInfo) => call('qhub_cloud_connect', { qhub })
// false: reconnected; true: nothing to reconnect.
export const reconnect = () => call('qhub_reconnect')
export const disconnect = () => call('qhub_disconnect', {})
export const getServers = () => call('get_servers')
export const currentConnectionInfo = () => call('current_connection_info', {})
export const currentQhubId = () => call('current_qhub_id', {})
