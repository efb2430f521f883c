// The shell's own state: language, notice line and clock, composed with Vue reactivity.
import { reactive, readonly, ref, type Ref } from 'vue'
import { recentActivities, type ActivitySummary, type CurrentActivity } from '../log/activityHistory'
import { formatClock, startClock } from '../log/clock'
import { pick as pickText, translate, type TextKey } from '../log/dictionary'
import { createNotice, type NoticePosition, type NoticeState } from '../log/notice'
import type { ShellContext } from '../log/shell/context'
import type { Bilingual, Language } from '../log/types'
import type { KeyValueStore } from '../platform/keyValueStore'
import type { Timers } from '../platform/timers'
import { otherLanguage, readLanguage, storeLanguage } from './language'

export interface ShellDeps {
  store: KeyValueStore
  timers: Timers
  now: () => Date
}

export interface Shell extends ShellContext {
  notice: Readonly<NoticeState>
  clock: Readonly<Ref<string>>
  switchLanguage(): void
  /** Every net stored on this machine, newest first, the current one (as the console holds it) marked. */
  recentActivities(current: CurrentActivity): ActivitySummary[]
  startClock(): void
  /** Stops every timer of the shell, for when the page goes away. */
  stop(): void
}

export function createShell(deps: ShellDeps): Shell {
  // read once at start; switching writes it back at once
  const language = ref<Language>(readLanguage(deps.store))
  const notice = reactive<NoticeState>({ text: '', position: 'bottom' })
  const noticeModel = createNotice(deps.timers, (state) => Object.assign(notice, state))
  // until the clock timer starts, the band shows the moment the page opened
  const clock = ref(formatClock(deps.now()))
  let stopClock: (() => void) | null = null

  function t(key: TextKey | (string & {})): string {
    return translate(key, language.value)
  }
  function pick(pair: Bilingual): string {
    return pickText(pair, language.value)
  }
  function notify(message: Bilingual | string, position: NoticePosition = 'bottom'): void {
    noticeModel.show(typeof message === 'string' ? message : pick(message), position)
  }

  return {
    language: readonly(language),
    t,
    pick,
    notify,
    notice: readonly(notice),
    clock: readonly(clock),
    switchLanguage() {
      language.value = otherLanguage(language.value)
      storeLanguage(deps.store, language.value)
      notify(t('languageNotice'), 'top')
    },
    recentActivities(current) {
      return recentActivities(deps.store, current)
    },
    startClock() {
      if (stopClock !== null) return
      clock.value = formatClock(deps.now())
      stopClock = startClock(deps.timers, deps.now, (date) => {
        clock.value = formatClock(date)
      })
    },
    stop() {
      stopClock?.()
      stopClock = null
      noticeModel.dispose()
    },
  }
}
