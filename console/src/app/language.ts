// The interface language, kept for the whole installation.
import { LANGUAGE_KEY } from '../log/activity'
import type { Language } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'

export { LANGUAGE_KEY }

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
