// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { provideShell } from '../../log/shell/context'
import { createMemoryStore } from '../../platform/indexedDbStore'
import { createProfileKeyStore } from '../../platform/profileKeyStore'
import { createRemoteService } from '../../remote/remoteService'
import { createProfileService, type ProfileService } from '../profileService'
import { createProfileSync, type ProfileSync } from './profileSync'
import ProfileControls from './ProfileControls.vue'

const KEY = 'k'.repeat(40)
const timers = { setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms), clearTimeout: (handle: unknown) => clearTimeout(handle as number) }

interface Mounted {
  profiles: ProfileService
  sync: ProfileSync
  wrapper: ReturnType<typeof mount>
  release(): void
}

let mounted: Mounted | null = null
afterEach(() => {
  mounted?.wrapper.unmount()
  mounted = null
  document.body.innerHTML = ''
})

/** The controls over a real sync; the base library answers when `release` is called. */
async function mountControls(language: 'zh' | 'en' = 'en'): Promise<Mounted> {
  let releases: Array<() => void> = []
  const profiles = createProfileService({
    store: createMemoryStore(),
    clock: { now: () => new Date() },
    fetchText: () => new Promise((resolve) => releases.push(() => resolve({ status: 200, text: '{"profiles":[{"callsign":"BA1AA"}]}' }))),
  })
  const sync = createProfileSync({
    profiles,
    keyStore: createProfileKeyStore(null),
    remote: () => createRemoteService({ base: '', fetch: async () => ({ status: 500, text: async () => '' }), timers }),
    controlCallsign: () => '',
    notify: () => undefined,
    saveFile: async () => ({ kind: 'cancelled' }),
    now: () => new Date(),
    timers,
    report: () => undefined,
  })
  profiles.restore()
  // The start-up merge: cycles wait for it.
  void profiles.mergeBaseLibrary()
  const Host = defineComponent({
    emits: ['contact'],
    setup(_, { emit }) {
      provideShell({
        language: { value: language } as never,
        t: (key) => key,
        pick: (pair) => pair[language],
        notify: () => undefined,
      })
      return () => h(ProfileControls, { sync, onContact: () => emit('contact') })
    },
  })
  const wrapper = mount(Host, { attachTo: document.body })
  const release = (): void => {
    const pending = releases
    releases = []
    for (const answer of pending) answer()
  }
  mounted = { profiles, sync, wrapper, release }
  release()
  await flushPromises()
  return mounted
}

const text = (selector: string): string => (document.querySelector(selector)?.textContent ?? '').trim()
const button = (action: string): HTMLButtonElement => document.querySelector<HTMLButtonElement>(`[data-action=${action}]`)!
const field = (name: string): HTMLInputElement => document.querySelector<HTMLInputElement>(`[data-testid=registration-dialog] input[data-field=${name}]`)!

async function importKey(content: string): Promise<void> {
  const input = document.querySelector<HTMLInputElement>('[data-testid=key-file]')!
  Object.defineProperty(input, 'files', { value: [new File([content], 'key.json', { type: 'application/json' })], configurable: true })
  input.dispatchEvent(new Event('change'))
  await flushPromises()
}

describe('the controls in the entry form', () => {
  it.each([
    ['en', 'Callsign DB enabled', 'Enable callsign DB'],
    ['zh', '已启用呼号数据库', '启用呼号数据库'],
  ] as const)('name the switch by its state (%s)', async (language, on, off) => {
    const { profiles, sync } = await mountControls(language)
    // Start-up has turned it on.
    const box = document.querySelector<HTMLInputElement>('[data-testid=profile-switch]')!
    expect(box.checked).toBe(true)
    expect(text('[data-testid=profile-store] .switch')).toBe(on)
    box.checked = false
    box.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(profiles.syncSettings().enabled).toBe(false)
    expect(text('[data-testid=profile-store] .switch')).toBe(off)
    sync.setEnabled(true)
    await flushPromises()
    expect(box.checked).toBe(true)
    expect(text('[data-testid=profile-store] .switch')).toBe(on)
  })

  it('shows the status line only when it has a text', async () => {
    const { profiles } = await mountControls()
    expect(text('[data-testid=profile-status]')).toBe('Local test library: 1 profiles')
    profiles.setSyncStatus(null)
    await flushPromises()
    expect(document.querySelector('[data-testid=profile-status]')).toBeNull()
    profiles.setSyncStatus({ zh: '同步中', en: 'Syncing' })
    await flushPromises()
    expect(text('[data-testid=profile-status]')).toBe('Syncing')
  })

  it('offers Sync only with the switch on and usable credentials, and shows Syncing while busy', async () => {
    const { sync, profiles, release } = await mountControls()
    expect(button('profile-sync').disabled).toBe(true)
    button('profile-register').click()
    await flushPromises()
    await importKey(JSON.stringify({ callsign: 'BG7ABC', key: KEY }))
    // The import's own cycle is under way.
    expect(text('[data-action=profile-sync]')).toBe('Syncing')
    expect(button('profile-sync').disabled).toBe(true)
    release()
    await flushPromises()
    expect(text('[data-action=profile-sync]')).toBe('Sync')
    expect(button('profile-sync').disabled).toBe(false)
    sync.setEnabled(false)
    await flushPromises()
    expect(button('profile-sync').disabled).toBe(true)
    expect(profiles.syncSettings().enabled).toBe(false)
  })
})

describe('the registration dialog', () => {
  it('opens from Register under its title and edits the settings as the operator types', async () => {
    const { profiles } = await mountControls()
    button('profile-register').click()
    await flushPromises()
    expect(document.querySelector('[role=dialog]')?.getAttribute('aria-label')).toBe('Shared Callsign DB Registration')
    const callsign = field('registrationCallsign')
    callsign.value = 'bg7abc/p'
    callsign.dispatchEvent(new Event('input'))
    field('cracCertificate').value = ' A1234'
    field('cracCertificate').dispatchEvent(new Event('input'))
    await flushPromises()
    expect(callsign.value).toBe('BG7ABCP')
    expect(profiles.syncSettings()).toMatchObject({ registrationCallsign: 'BG7ABCP', cracCertificate: ' A1234' })
    expect(field('cracCertificate').placeholder).toBe('Certificate number')
    expect(field('registrationRepeater').placeholder).toBe('DMR TG / reflector / repeater / Vornik server')
    expect([...document.querySelectorAll<HTMLInputElement>('[data-testid=registration-dialog] input[data-field]')].map((i) => [i.dataset.field, i.placeholder])).toEqual([
      ['registrationCallsign', 'BG7XYZ'],
      ['cracCertificate', 'Certificate number'],
      ['registrationQth', ''],
      ['registrationRepeater', 'DMR TG / reflector / repeater / Vornik server'],
    ])
    expect(text('[data-testid=registration-dialog] .hint')).toBe(
      'Submit for author review. After approval, import the verification key to enable shared callsign database sync.',
    )
  })

  it('keeps Export Key and Enable Sync off until a key is held, and a short key leaves Enable Sync off', async () => {
    await mountControls()
    button('profile-register').click()
    await flushPromises()
    expect(button('key-export').disabled).toBe(true)
    expect(button('registration-enable-sync').disabled).toBe(true)
    await importKey(JSON.stringify({ callsign: 'BG7ABC', key: 'k'.repeat(20) }))
    // An import closes the dialog.
    expect(document.querySelector('[data-testid=registration-dialog]')).toBeNull()
    button('profile-register').click()
    await flushPromises()
    expect(button('key-export').disabled).toBe(false)
    expect(button('registration-enable-sync').disabled).toBe(true)
  })

  it('stays open after a refused file, and Enable Sync turns the switch on and closes it', async () => {
    const { profiles, release } = await mountControls()
    button('profile-register').click()
    await flushPromises()
    await importKey('{"callsign": "BG7ABC"}')
    expect(document.querySelector('[data-testid=registration-dialog]')).not.toBeNull()
    expect(text('[data-testid=registration-status]')).toBe('Failed to import verification key')
    await importKey(JSON.stringify({ callsign: 'BG7ABC', key: KEY }))
    release()
    await flushPromises()
    mounted!.sync.setEnabled(false)
    release()
    await flushPromises()
    button('profile-register').click()
    await flushPromises()
    button('registration-enable-sync').click()
    await flushPromises()
    expect(profiles.syncSettings().enabled).toBe(true)
    expect(document.querySelector('[data-testid=registration-dialog]')).toBeNull()
  })

  it('asks the shell for the contact dialog from WeChat', async () => {
    const { wrapper } = await mountControls()
    button('profile-register').click()
    await flushPromises()
    button('registration-wechat').click()
    expect(wrapper.emitted('contact')).toHaveLength(1)
  })
})
