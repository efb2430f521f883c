// What every panel needs from the shell: the language, text look-up and the notice line.
import { inject, provide, type InjectionKey, type Ref } from 'vue'
import type { TextKey } from '../dictionary'
import type { NoticePosition } from '../notice'
import type { Bilingual, Language } from '../types'

export interface ShellContext {
  language: Readonly<Ref<Language>>
  /** The text of a key in the current language. */
  t(key: TextKey | (string & {})): string
  /** The current language's half of a message pair. */
  pick(pair: Bilingual): string
  /** Shows a notice; a pair is resolved in the language of this moment. */
  notify(message: Bilingual | string, position?: NoticePosition): void
}

const shellKey: InjectionKey<ShellContext> = Symbol('corvane-shell')

export function provideShell(context: ShellContext): void {
  provide(shellKey, context)
}

export function useShell(): ShellContext {
  const context = inject(shellKey)
  if (context === undefined) throw new Error('useShell() needs the console shell as an ancestor')
  return context
}
