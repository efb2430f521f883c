// The base library file delivered with the console: fetching it and reading its profiles.
import type { Bilingual } from '../log/types'

/** Relative to the console page, so it is served by whichever server served the page. */
export const BASE_LIBRARY_URL = './data/profiles/base-profiles.json'

/** A text reply of an HTTP GET that bypasses every cache. */
export interface TextReply {
  status: number
  text: string
}

export type FetchText = (url: string) => Promise<TextReply>

export type BaseLibraryRead =
  | { ok: true; profiles: unknown[] }
  | { ok: false; message: Bilingual }

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

function sameInBoth(text: string): Bilingual {
  return { zh: text, en: text }
}

export function httpFailure(status: number): Bilingual {
  return { zh: `本地基础库加载失败：HTTP ${status}`, en: `Local base library failed: HTTP ${status}` }
}

/** Reads a reply: a failing status or a body that is not JSON is a failure; a missing `profiles` list reads as empty. */
export function readBaseLibraryReply(reply: TextReply): BaseLibraryRead {
  if (reply.status < 200 || reply.status > 299) return { ok: false, message: httpFailure(reply.status) }
  let parsed: unknown
  try {
    parsed = JSON.parse(reply.text)
  } catch (error) {
    return { ok: false, message: sameInBoth(errorText(error)) }
  }
  const profiles =
    parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>)['profiles'] : undefined
  return { ok: true, profiles: Array.isArray(profiles) ? profiles : [] }
}

/** Fetches and reads the base library; a network failure is reported with its own text. */
export async function fetchBaseLibrary(fetchText: FetchText): Promise<BaseLibraryRead> {
  let reply: TextReply
  try {
    reply = await fetchText(BASE_LIBRARY_URL)
  } catch (error) {
    return { ok: false, message: sameInBoth(errorText(error)) }
  }
  return readBaseLibraryReply(reply)
}

export const baseLibraryTexts = {
  loading: { zh: '本地测试基础库加载中', en: 'Loading local test library' },
  startFailed: { zh: '本地测试基础库加载失败', en: 'Failed to load local test library' },
  loaded: (count: number): Bilingual => ({ zh: `本地测试基础库 ${count} 条`, en: `Local test library: ${count} profiles` }),
} as const
