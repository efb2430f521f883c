// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { translate } from '../log/dictionary'
import { provideShell } from '../log/shell/context'
import type { Language } from '../log/types'
import { createMemoryStore } from '../platform/indexedDbStore'
import { TELEMETRY_KEY, usageTexts, type UsagePayload } from './usageEvents'
import { createUsageReporter } from './usageReporter'
import UsagePermission from './UsagePermission.vue'

const context = {
  href: () => 'http://127.0.0.1:37175/',
  platform: () => 'Linux x86_64',
  language: () => 'zh' as const,
  installId: () => 'id',
  recordCount: () => 0,
  registered: () => false,
  source: () => 'vornik',
  elapsedMs: () => 0,
}
const timers = { setInterval: () => 0, clearInterval: () => undefined }

function mountBox(language: Language, stored: Record<string, string> = {}) {
  const store = createMemoryStore(stored)
  const sent: string[] = []
  const reporter = createUsageReporter({ store, context, timers, send: (p) => sent.push((p as UsagePayload).event) })
  const Host = defineComponent({
    setup() {
      provideShell({
        language: ref(language),
        t: (key) => translate(key as never, language),
        pick: (pair) => pair[language],
        notify: () => {},
      })
      return () => h(UsagePermission, { permission: reporter })
    },
  })
  const wrapper = mount(Host, { attachTo: document.body })
  const box = () => document.querySelector<HTMLInputElement>('[data-testid=usage-permission]')!
  const notice = () => document.querySelector('[data-testid=usage-notice]')
  return { wrapper, store, sent, box, notice }
}

async function toggle(box: HTMLInputElement): Promise<void> {
  box.click()
  await Promise.resolve()
}

let unmount: (() => void) | null = null
afterEach(() => {
  unmount?.()
  unmount = null
})

describe('the About dialog check box', () => {
  it.each([
    ['zh', '允许匿名使用统计'],
    ['en', 'Allow anonymous usage statistics'],
  ] as const)('is labelled in %s and says what is sent', (language, label) => {
    const { wrapper, box } = mountBox(language)
    unmount = () => wrapper.unmount()
    expect(box().closest('label')!.textContent!.trim()).toBe(label)
    expect(document.querySelector('[data-testid=usage-sent]')!.textContent).toBe(usageTexts.whatIsSent[language])
  })

  it.each([
    [{}, true],
    [{ [TELEMETRY_KEY]: 'true' }, true],
    [{ [TELEMETRY_KEY]: 'false' }, false],
  ])('with stored %j it is ticked: %s', (stored, ticked) => {
    const { wrapper, box } = mountBox('zh', stored)
    unmount = () => wrapper.unmount()
    expect(box().checked).toBe(ticked)
  })

  it.each(['zh', 'en'] as const)('cleared in %s: the same Chinese notice until dismissed, "false" stored, nothing sent', async (language) => {
    const { wrapper, store, sent, box, notice } = mountBox(language)
    unmount = () => wrapper.unmount()
    await toggle(box())
    expect(store.get(TELEMETRY_KEY)).toBe('false')
    expect(notice()!.querySelector('p')!.textContent).toBe('此统计仅用于改善软件体验')
    expect(sent).toEqual([])
    document.querySelector<HTMLButtonElement>('[data-testid=usage-notice-close]')!.click()
    await Promise.resolve()
    expect(notice()).toBeNull()
    expect(box().checked).toBe(false)
  })

  it('set again: "true" stored, app-start and app-version-check sent at once, no notice', async () => {
    const { wrapper, store, sent, box, notice } = mountBox('en', { [TELEMETRY_KEY]: 'false' })
    unmount = () => wrapper.unmount()
    await toggle(box())
    expect(store.get(TELEMETRY_KEY)).toBe('true')
    expect(sent).toEqual(['app-start', 'app-version-check'])
    expect(notice()).toBeNull()
  })
})
