// Where the verification key may go and what it may hold. The key identifies the operator to the
// remote service, so it travels only over TLS, or to the operator's own machine, and only when
// every character of it can stand in a request header.
import type { Bilingual } from '../log/types'

/** The request header that carries the key. */
export const PROFILE_KEY_HEADER = 'x-ham-profile-key'

export const keyRuleTexts = {
  insecureBase: {
    zh: '远程服务地址（remoteBase / CORVANE_REMOTE_BASE）不是 https:// 地址，验证密钥不会明文发送；请把该设置改为 https:// 地址',
    en: 'The remote service address (remoteBase / CORVANE_REMOTE_BASE) is not an https:// address, so the verification key is not sent over it in the clear; set it to an https:// address',
  },
} as const satisfies Record<string, Bilingual>

function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase()
  if (host === 'localhost' || host === '[::1]') return true
  // 127.0.0.0/8, written the way the URL parser leaves it (four decimal parts).
  const parts = host.split('.')
  return parts.length === 4 && parts[0] === '127' && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)
}

/** Whether the key may be sent to this base address: https, or plain http to this machine only. */
export function keyMayGoTo(base: string): boolean {
  let url: URL
  try {
    url = new URL(base.trim())
  } catch {
    return false
  }
  if (url.protocol === 'https:') return true
  return url.protocol === 'http:' && isLoopbackHost(url.hostname)
}

function codePointText(char: string): string {
  return 'U+' + char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')
}

/**
 * Why the key cannot go in a request header, or null when it can. A header value here is printable
 * ASCII (blank included): control characters, line breaks and characters beyond ASCII are refused.
 */
export function keyHeaderProblem(key: string): Bilingual | null {
  let position = 0
  for (const char of key) {
    position += 1
    const code = char.codePointAt(0)!
    if (code < 0x20 || code > 0x7e) {
      const which = codePointText(char)
      return {
        zh: `验证密钥第 ${position} 个字符（${which}）不能放入请求头，密钥只能由可打印的 ASCII 字符组成`,
        en: `Character ${position} of the verification key (${which}) cannot go in a request header; the key may hold printable ASCII characters only`,
      }
    }
  }
  return null
}
