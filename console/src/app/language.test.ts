import { describe, expect, it } from 'vitest'
import { LANGUAGE_KEY, otherLanguage, readLanguage, storeLanguage } from './language'

function mapStore(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial))
  return { get: (k: string) => map.get(k) ?? null, set: (k: string, v: string) => void map.set(k, v), map }
}

describe('stored language', () => {
  it.each([
    [undefined, 'zh'],
    ['en', 'en'],
    ['zh', 'zh'],
    ['EN', 'zh'],
    ['En', 'zh'],
    ['fr', 'zh'],
    ['', 'zh'],
    [' en', 'zh'],
  ])('stored %j reads as %s', (stored, expected) => {
    const store = mapStore(stored === undefined ? {} : { [LANGUAGE_KEY]: stored })
    expect(readLanguage(store)).toBe(expected)
  })

  it('writes the switched language as plain text under its key', () => {
    const store = mapStore()
    storeLanguage(store, otherLanguage('zh'))
    expect(store.map.get('corvane-language-v1')).toBe('en')
    storeLanguage(store, otherLanguage(readLanguage(store)))
    expect(store.map.get('corvane-language-v1')).toBe('zh')
  })
})
