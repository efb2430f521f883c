// The interface language, kept for the whole installation.
import type { Language } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'

export const LANGUAGE_KEY = 'corvane-language-v1'

/** Anything stored other than exactly "en" (missing, "EN", "fr") means Chinese. */
export function readLanguage(store: Pick<KeyValueStore, 'get'>): Language {
  return store.get(LANGUAGE_KEY) === 'en' ? 'en' : 'zh'
}

export function storeLanguage(store: Pick<KeyValueStore, 'set'>, language: Language): void {
  store.set(LANGUAGE_KEY, language)
}

export function otherLanguage(language: Language): Language {
  return language === 'en' ? 'zh' : 'en'
}
