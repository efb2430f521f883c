// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { provideShell } from '../../log/shell/context'
import { loadExcelJs } from '../../export/workbook'
import { createProfileStore, getProfile } from '../profileStore'
import { commitImport, importBasis } from './importCommit'
import ImportDialog from './ImportDialog.vue'
import { createPastLogImport } from './pastLogs'

afterEach(() => {
  document.body.innerHTML = ''
})

function mountDialog(language: 'zh' | 'en') {
  const store = createProfileStore()
  const imports = createPastLogImport({
    target: {
      importBasis: (callsigns) => importBasis(store, callsigns),
      commitImport: (entries, basis) => void commitImport(store, entries, basis, '2026-12-20T00:00:00.000Z'),
    },
    now: () => new Date('2026-12-20T00:00:00Z'),
    worker: null,
    excel: loadExcelJs,
  })
  const Host = defineComponent({
    setup() {
      provideShell({ language: { value: language } as never, t: (key) => key, pick: (pair) => pair[language], notify: () => undefined })
      return () => h(ImportDialog, { imports })
    },
  })
  const wrapper = mount(Host, { attachTo: document.body })
  return { store, imports, wrapper }
}

/** Waits for a condition of the page, polling; the import yields to timers between its steps. */
async function until(condition: () => boolean): Promise<void> {
  for (const end = Date.now() + 10_000; !condition(); ) {
    if (Date.now() > end) throw new Error('timed out')
    await new Promise((r) => setTimeout(r, 5))
    await flushPromises()
  }
}

const text = (selector: string): string => (document.querySelector(selector)?.textContent ?? '').trim()

async function pick(files: File[]): Promise<void> {
  const input = document.querySelector<HTMLInputElement>('[data-testid=import-files]')!
  Object.defineProperty(input, 'files', { value: files, configurable: true })
  input.dispatchEvent(new Event('change'))
}

const adif = '<CALL:6>BG4ABC<QTH:8>Shanghai<RIG:6>IC-705<EOR>\n<CALL:5>12345<EOR>\n'

describe('the import dialog', () => {
  it.each([
    ['zh', '导入的呼号资料只保存在本机：同步不会上传它们。', '导入 1 条通联，新增 1 个、更新 0 个呼号资料', 'notes.adi：没有找到 ADIF 通联记录', 'log.adi 第 1 条记录：“12345”不是呼号'],
    ['en', 'Imported profiles stay on this computer: the sync does not upload them.', 'Imported 1 contacts: 1 new and 0 updated callsigns', 'notes.adi：No ADIF contact records found', 'log.adi record 1："12345" is not a callsign'],
  ] as const)('in %s: says the profiles stay local, then the summary, the refused files and the unread records', async (language, local, summary, refused, problem) => {
    const { store } = mountDialog(language)
    expect(text('[data-testid=import-local-only]')).toBe(local)
    await pick([new File([adif], 'log.adi'), new File(['no log'], 'notes.adi')])
    await until(() => document.querySelector('[data-testid=import-summary]') !== null)
    expect(text('[data-testid=import-summary]')).toBe(summary)
    expect(text('[data-testid=import-refused] li')).toBe(refused)
    expect(text('[data-testid=import-problems] li').replace(/\s+/g, ' ')).toBe(problem.replace('record 1', 'record 2').replace('第 1 条', '第 2 条'))
    expect(getProfile(store, 'BG4ABC')).toMatchObject({ qth: '上海市', device: 'IC-705' })
  })

  it('Cancel while it runs leaves the store as it was and says so', async () => {
    const { store, imports } = mountDialog('en')
    const big = Array.from({ length: 30_000 }, (_, i) => `<CALL:6>BG${String(i).padStart(4, '0')}<EOR>`).join('\n')
    await pick([new File([big], 'big.adi'), new File([adif], 'log.adi')])
    await until(() => document.querySelector('[data-action=import-cancel]') !== null)
    document.querySelector<HTMLButtonElement>('[data-action=import-cancel]')!.click()
    await until(() => document.querySelector('[data-testid=import-cancelled]') !== null)
    expect(text('[data-testid=import-cancelled]')).toBe('Import cancelled. The profiles are unchanged.')
    // the import's last steps run out on the page after the cancel; they must not reach the store
    await imports.start([])
    await new Promise((r) => setTimeout(r, 200))
    expect(store.profiles).toEqual([])
  })
})
