// @vitest-environment happy-dom
// The update row, the About dialog's line and the confirmation over a real update controller.
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, type Component } from 'vue'
import { provideShell } from '../../log/shell/context'
import UpdateCheckLine from './UpdateCheckLine.vue'
import UpdateConfirm from './UpdateConfirm.vue'
import UpdateRow from './UpdateRow.vue'
import { createUpdateController, type AvailableUpdate } from './updateState'
import { createUpdateView, type UpdateView } from './updateView'
import type { ProgressEvent, RolledBack } from './windowUpdater'
import type { Language } from '../../log/types'

const SEP = '\u3000'
const PAGE = 'https://downloads.corvane.example.org/'

const FROM_WINDOW: AvailableUpdate = { version: '1.5.0', handle: 'u-1', installable: true, reason: '' }
const FROM_NOTICE: AvailableUpdate = { version: 'V1.05.00', handle: null, installable: false, reason: '' }
const SYSTEM_PACKAGE: AvailableUpdate = { version: '1.5.0', handle: 'u-1', installable: false, reason: 'system-install' }

function deferred() {
  let resolve!: () => void
  let reject!: (error: Error) => void
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

function makeView(opts: {
  found: AvailableUpdate | null
  inWindow?: boolean
  downloadPage?: string
  download?: Promise<void>
  rolledBack?: RolledBack | null
}) {
  const progress: Array<(event: ProgressEvent) => void> = []
  const installs: string[] = []
  const { view, controller } = createUpdateView(
    (onChange) =>
      createUpdateController({
        check: async () => opts.found,
        installer:
          opts.inWindow === false
            ? null
            : {
                downloadAndInstall: async (handle, onProgress) => {
                  installs.push(handle)
                  progress.push(onProgress)
                  await (opts.download ?? Promise.resolve())
                },
                restart: async () => undefined,
              },
        backup: async () => undefined,
        flushPending: async () => undefined,
        confirmStart: async () => opts.rolledBack ?? null,
        onChange,
      }),
    () => opts.downloadPage ?? PAGE,
  )
  return { view, controller, progress, installs }
}

let unmount: (() => void) | null = null

// Chinese unless a test asks for English, as the console starts.
function mountWith(component: Component, view: UpdateView, language: Language = 'zh') {
  const Host = defineComponent({
    setup() {
      provideShell({ language: { value: language } as never, t: (key) => key, pick: (pair) => pair[language], notify: () => {} })
      return () => h(component, { update: view })
    },
  })
  const wrapper = mount(Host, { attachTo: document.body })
  unmount = () => wrapper.unmount()
}

const rowText = (): string => document.querySelector('[data-testid=update-row]')?.textContent ?? ''
const button = (id: string) => document.querySelector<HTMLButtonElement>(`[data-testid=${id}]`)

afterEach(() => {
  unmount?.()
  unmount = null
  document.body.innerHTML = ''
})

describe('the update row', () => {
  it('is absent while no update is known', async () => {
    const { view, controller } = makeView({ found: null })
    mountWith(UpdateRow, view)
    await controller.check(false)
    await nextTick()
    expect(document.querySelector('[data-testid=update-row]')).toBeNull()
  })

  it.each([
    ['the window', FROM_WINDOW, true, `发现新版 1.5.0${SEP}下载并安装${SEP}官方下载${SEP}稍后`],
    ['a browser', FROM_NOTICE, false, `发现新版 V1.05.00${SEP}官方下载${SEP}稍后`],
    [
      'a system package',
      SYSTEM_PACKAGE,
      true,
      `发现新版 1.5.0${SEP}本机由系统软件包安装，请下载新版软件包并用系统的软件包管理器安装${SEP}官方下载${SEP}稍后`,
    ],
  ])('shows an update found from %s', async (_from, found, inWindow, text) => {
    const { view, controller } = makeView({ found, inWindow })
    mountWith(UpdateRow, view)
    await controller.check(false)
    await nextTick()
    expect(rowText().replace(/\s+(?=\u3000)|(?<=\u3000)\s+/g, '').trim()).toBe(text)
    expect(button('update-install') !== null).toBe(found.installable)
    expect(document.querySelector<HTMLAnchorElement>('[data-testid=update-download-page]')?.href).toBe(PAGE)
    expect(document.querySelector<HTMLAnchorElement>('[data-testid=update-download-page]')?.target).toBe('_blank')
  })

  it('leaves out the download link when the installation names no page', async () => {
    const { view, controller } = makeView({ found: FROM_NOTICE, inWindow: false, downloadPage: '' })
    mountWith(UpdateRow, view)
    await controller.check(false)
    await nextTick()
    expect(document.querySelector('[data-testid=update-download-page]')).toBeNull()
    expect(rowText()).toContain('稍后')
  })

  it('"稍后" hides the row', async () => {
    const { view, controller } = makeView({ found: FROM_WINDOW })
    mountWith(UpdateRow, view)
    await controller.check(false)
    await nextTick()
    button('update-dismiss')!.click()
    await nextTick()
    expect(document.querySelector('[data-testid=update-row]')).toBeNull()
  })

  it('shows the progress and keeps both buttons off while installing', async () => {
    const download = deferred()
    const { view, controller, progress } = makeView({ found: FROM_WINDOW, download: download.promise })
    mountWith(UpdateRow, view)
    await controller.check(false)
    await nextTick()
    button('update-install')!.click()
    expect(controller.state.confirming).toBe(true)
    const running = controller.install()
    await new Promise((resolve) => setTimeout(resolve, 0))
    progress[0]!({ event: 'start', contentLength: 3670016 })
    progress[0]!({ event: 'progress', chunkLength: 3670016 })
    await nextTick()
    expect(document.querySelector('[data-testid=update-status]')?.textContent).toBe('已下载 3.5 MB')
    expect([button('update-install')!.disabled, button('update-dismiss')!.disabled]).toEqual([true, true])
    progress[0]!({ event: 'finish' })
    download.resolve()
    await running
    await nextTick()
    // Installed: the tree is the new version's now, so only "稍后" stays usable.
    expect([button('update-install')!.disabled, button('update-dismiss')!.disabled]).toEqual([true, false])
  })
  it('says why an install failed, after the fixed text, and drops the reason on the next attempt', async () => {
    const download = deferred()
    const { view, controller } = makeView({ found: FROM_WINDOW, download: download.promise })
    mountWith(UpdateRow, view)
    await controller.check(false)
    await nextTick()
    const running = controller.install()
    download.reject(new Error("the package was refused: the package's signature does not match; nothing was installed"))
    await running
    await nextTick()
    expect(rowText().replace(/\s+(?=\u3000)|(?<=\u3000)\s+/g, '').trim()).toBe(
      `发现新版 1.5.0${SEP}下载并安装${SEP}官方下载${SEP}更新失败，当前版本可继续使用。请重试或从官网下载。${SEP}` +
        `原因：the package was refused: the package's signature does not match; nothing was installed${SEP}稍后`,
    )
    expect(document.querySelector<HTMLElement>('[data-testid=update-failure-reason]')?.title).toContain('signature does not match')
    void controller.check(true)
    await nextTick()
    expect(document.querySelector('[data-testid=update-failure-reason]')).toBeNull()
  })
})

describe('in English', () => {
  const clean = (text: string) => text.replace(/\s+(?=\u3000)|(?<=\u3000)\s+/g, '').trim()

  it.each([
    ['the window', FROM_WINDOW, true, `New version 1.5.0${SEP}Download and install${SEP}Official download${SEP}Later`],
    ['a browser', FROM_NOTICE, false, `New version V1.05.00${SEP}Official download${SEP}Later`],
    [
      'a system package',
      SYSTEM_PACKAGE,
      true,
      `New version 1.5.0${SEP}Installed from the system's package: download the new package and install it with the system's package manager${SEP}Official download${SEP}Later`,
    ],
  ])('the row for an update from %s', async (_from, found, inWindow, text) => {
    const { view, controller } = makeView({ found, inWindow })
    mountWith(UpdateRow, view, 'en')
    await controller.check(false)
    await nextTick()
    expect(clean(rowText())).toBe(text)
  })

  it('the progress, the failure and its reason', async () => {
    const download = deferred()
    const { view, controller, progress } = makeView({ found: FROM_WINDOW, download: download.promise })
    mountWith(UpdateRow, view, 'en')
    await controller.check(false)
    const running = controller.install()
    await new Promise((resolve) => setTimeout(resolve, 0))
    progress[0]!({ event: 'start', contentLength: 3670016 })
    progress[0]!({ event: 'progress', chunkLength: 3670016 })
    await nextTick()
    expect(document.querySelector('[data-testid=update-status]')?.textContent).toBe('Downloaded 3.5 MB')
    progress[0]!({ event: 'finish' })
    await nextTick()
    expect(document.querySelector('[data-testid=update-status]')?.textContent).toBe('Downloaded. Verifying and installing…')
    download.reject(new Error('the package was refused'))
    await running
    await nextTick()
    expect(clean(rowText())).toBe(
      `New version 1.5.0${SEP}Download and install${SEP}Official download${SEP}` +
        `The update failed; this version keeps working. Try again, or download it from the website.${SEP}Reason: the package was refused${SEP}Later`,
    )
  })

  it("the About dialog's line and the confirmation", async () => {
    const { view, controller } = makeView({ found: null })
    mountWith(UpdateCheckLine, view, 'en')
    expect(button('update-check')!.textContent).toBe('Check for updates')
    await controller.check(true)
    await nextTick()
    expect(document.querySelector('[data-testid=update-check-status]')?.textContent).toBe('This is the latest version.')
    unmount?.()
    const asked = makeView({ found: FROM_WINDOW })
    await asked.controller.check(false)
    asked.controller.openConfirm()
    mountWith(UpdateConfirm, asked.view, 'en')
    await nextTick()
    const dialog = document.querySelector('[role=dialog]')!
    expect(dialog.getAttribute('aria-label')).toBe('Install Update')
    expect(dialog.textContent).toContain('Installing the update closes the program.')
    expect([button('update-confirm-cancel')!.textContent, button('update-confirm-install')!.textContent]).toEqual(['Cancel', 'Download and Install'])
  })
})

describe('the notice of a rollback', () => {
  const BACK: RolledBack = { version: '1.4.4', previousVersion: '1.4.3' }
  const clean = (text: string) => text.replace(/\s+(?=\u3000)|(?<=\u3000)\s+/g, '').trim()

  it.each([
    ['zh', `新版 1.4.4 未能正常启动，已自动恢复到 1.4.3。点名记录不受影响。${SEP}知道了`],
    ['en', `Version 1.4.4 did not start properly, so Corvane went back to 1.4.3 by itself. Your logs are unaffected.${SEP}OK`],
  ] as const)('shows in its own row in %s until closed', async (language, text) => {
    const { view, controller } = makeView({ found: null, rolledBack: BACK })
    mountWith(UpdateRow, view, language)
    await controller.started()
    await nextTick()
    expect(clean(rowText())).toBe(text)
    button('update-rolled-back-close')!.click()
    await nextTick()
    expect(document.querySelector('[data-testid=update-row]')).toBeNull()
  })

  it('sits before an update found at the same start, and closing it keeps the update', async () => {
    const { view, controller } = makeView({ found: FROM_WINDOW, rolledBack: BACK })
    mountWith(UpdateRow, view)
    await controller.started()
    await controller.check(false)
    await nextTick()
    expect(clean(rowText())).toBe(
      `新版 1.4.4 未能正常启动，已自动恢复到 1.4.3。点名记录不受影响。${SEP}知道了${SEP}发现新版 1.5.0${SEP}下载并安装${SEP}官方下载${SEP}稍后`,
    )
    button('update-rolled-back-close')!.click()
    await nextTick()
    expect(clean(rowText())).toBe(`发现新版 1.5.0${SEP}下载并安装${SEP}官方下载${SEP}稍后`)
  })
})

describe("the About dialog's line", () => {
  it.each([
    [null, '当前已是最新版本'],
    [FROM_WINDOW, ''],
  ])('checks when asked and says what it found (%j)', async (found, text) => {
    const { view } = makeView({ found })
    mountWith(UpdateCheckLine, view)
    expect(button('update-check')!.textContent).toBe('检查更新')
    button('update-check')!.click()
    await nextTick()
    expect(document.querySelector('[data-testid=update-check-status]')?.textContent).toBe('正在检查更新…')
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
    expect(document.querySelector('[data-testid=update-check-status]')?.textContent).toBe(text)
  })
})

describe('the confirmation', () => {
  async function confirming() {
    const made = makeView({ found: FROM_WINDOW })
    await made.controller.check(false)
    made.controller.openConfirm()
    mountWith(UpdateConfirm, made.view)
    await nextTick()
    return made
  }

  it('asks with its title and text', async () => {
    await confirming()
    const dialog = document.querySelector('[role=dialog]')!
    expect(dialog.getAttribute('aria-label')).toBe('安装更新')
    expect(dialog.textContent).toContain('安装更新需要退出软件。请先保存当前点名记录，确认后开始下载并安装。原有点名记录、配置和资料库授权将保留。')
  })

  it('"取消" closes it without installing', async () => {
    const { controller, installs } = await confirming()
    button('update-confirm-cancel')!.click()
    expect(controller.state.confirming).toBe(false)
    expect(installs).toEqual([])
  })

  it('"确认下载并安装" installs the update it was opened for', async () => {
    const { controller, installs } = await confirming()
    expect(button('update-confirm-install')!.textContent).toBe('确认下载并安装')
    button('update-confirm-install')!.click()
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(installs).toEqual(['u-1'])
    expect(controller.state.confirming).toBe(false)
  })
})
