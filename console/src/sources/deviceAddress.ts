// Addresses of devices on the local network (a Vornik gateway, a hotspot dashboard) as the operator
// types them: a bare IPv4 address or host name with an optional port, or a whole URL. The console
// keeps only host and port and builds every URL itself.

export type DeviceProtocol = 'ws' | 'wss'

const SCHEME_PREFIX = /^(?:https?|wss?):?\/\//i
const TYPED_SCHEME = /^(?:wss?|https?):\/\//i
const SECURE_SCHEME = /^(?:wss|https):\/\//i
const PLAIN_SCHEME = /^(?:ws|http):\/\//i
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/
const HOST_NAME = /^[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?$/
const MAX_HOST_NAME = 253
const MAX_PORT = 65535

export const DOT_LOCAL_WARNING = 'Windows 环境可能无法解析 .local 地址，建议填写 Vornik 设备的局域网 IP。'

/** Host with an optional ":port", or empty text; a scheme, path, query or fragment is dropped. */
export function normalizeDeviceAddress(text: string | null | undefined): string {
  if (typeof text !== 'string' || text === '') return ''
  const bare = text.trim().replace(/：/g, ':').replace(SCHEME_PREFIX, '')
  const end = bare.search(/[/?#]/)
  return end < 0 ? bare : bare.slice(0, end)
}

function isIpv4(text: string): boolean {
  const parts = IPV4.exec(text)
  return parts !== null && parts.slice(1).every((part) => Number(part) <= 255)
}

function isHostName(text: string): boolean {
  return text.length <= MAX_HOST_NAME && HOST_NAME.test(text)
}

export function isValidDeviceAddress(text: string | null | undefined): boolean {
  const address = normalizeDeviceAddress(text)
  if (address === '') return false
  let host = address
  const withPort = /^(.*):(\d+)$/.exec(address)
  if (withPort !== null) {
    const port = Number(withPort[2])
    if (port < 1 || port > MAX_PORT) return false
    host = withPort[1] ?? ''
  }
  // A dotted number out of range (300.1.1.1) is still a valid host name by its characters.
  return isIpv4(host) || isHostName(host)
}

/** True when the typed text names its own scheme, so the protocol can follow it. */
export function hasTypedScheme(text: string): boolean {
  return TYPED_SCHEME.test(text.trim())
}

export function protocolFromAddress(text: string | null | undefined, fallback: string = 'ws'): DeviceProtocol {
  const typed = typeof text === 'string' ? text.trim() : ''
  if (SECURE_SCHEME.test(typed)) return 'wss'
  if (PLAIN_SCHEME.test(typed)) return 'ws'
  return fallback === 'wss' ? 'wss' : 'ws'
}

export function buildDeviceSocketUrl(address: string, protocol: string = 'ws', path: string = '/ws'): string {
  const scheme = protocol === 'wss' ? 'wss' : 'ws'
  const tail = path.startsWith('/') ? path : `/${path}`
  return `${scheme}://${normalizeDeviceAddress(address)}${tail}`
}

/** Windows does not resolve mDNS names, so a ".local" device address rarely works there. */
export function dotLocalWarning(address: string | null | undefined): string {
  const host = normalizeDeviceAddress(address).replace(/:\d*$/, '').toLowerCase()
  return host.endsWith('.local') ? DOT_LOCAL_WARNING : ''
}
