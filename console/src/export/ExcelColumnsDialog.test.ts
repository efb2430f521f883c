// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ExcelColumnsDialog from './ExcelColumnsDialog.vue'

function open(language: 'zh' | 'en' = 'zh') {
  return mount(ExcelColumnsDialog, { props: { open: true, language } })
}

describe('Excel column dialog', () => {
  it.each([
    ['zh', '选择此次导出的列', ['天线', '功率', '模式'], '仅影响本次手动导出；自动保存仍会包含全部列。', '取消', '导出', '关闭'],
    ['en', 'Choose columns for this export', ['Antenna', 'Power', 'Mode'], 'Only this manual export is affected. Auto Save keeps every column.', 'Cancel', 'Export', 'Close'],
  ] as const)('shows its texts in %s', (language, title, labels, hint, cancel, exportText, close) => {
    const wrapper = open(language)
    expect(wrapper.find('h2').text()).toBe(title)
    expect(wrapper.findAll('label').map((l) => l.text())).toEqual(labels)
    expect(wrapper.find('.hint').text()).toBe(hint)
    expect(wrapper.find('button.cancel').text()).toBe(cancel)
    expect(wrapper.find('button.primary').text()).toBe(exportText)
    const x = wrapper.find('button.close')
    expect(x.text()).toBe('X')
    expect(x.attributes('title')).toBe(close)
  })

  it('renders nothing while closed', () => {
    const wrapper = mount(ExcelColumnsDialog, { props: { open: false, language: 'zh' } })
    expect(wrapper.find('form').exists()).toBe(false)
  })

  it('exports with the three check-box states', async () => {
    const wrapper = open()
    const boxes = wrapper.findAll('input[type="checkbox"]')
    expect(boxes.map((b) => (b.element as HTMLInputElement).checked)).toEqual([true, true, true])
    await boxes[0]!.setValue(false)
    await boxes[2]!.setValue(false)
    await wrapper.find('form').trigger('submit')
    expect(wrapper.emitted('export')).toEqual([[{ antenna: false, power: true, mode: false }]])
    expect(wrapper.emitted('close')).toBeUndefined()
  })

  it('ticks every box again each time it opens', async () => {
    const wrapper = open()
    await wrapper.findAll('input[type="checkbox"]')[1]!.setValue(false)
    await wrapper.setProps({ open: false })
    await wrapper.setProps({ open: true })
    expect(wrapper.findAll('input[type="checkbox"]').map((b) => (b.element as HTMLInputElement).checked)).toEqual([true, true, true])
  })

  it.each([
    ['Cancel', 'button.cancel'],
    ['the X button', 'button.close'],
  ])('closes on %s without exporting', async (_title, selector) => {
    const wrapper = open()
    await wrapper.find(selector).trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(wrapper.emitted('export')).toBeUndefined()
  })

  it('closes on Escape without exporting, and takes no Escape while closed', async () => {
    const wrapper = mount(ExcelColumnsDialog, { props: { open: false, language: 'zh' }, attachTo: document.body })
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.setProps({ open: true })
    await wrapper.find('input[name=power]').trigger('keydown', { key: 'Escape' })
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(wrapper.emitted('export')).toBeUndefined()
    wrapper.unmount()
  })

  it('closes on a press and release on the backdrop, like Cancel', async () => {
    const wrapper = open()
    const backdrop = wrapper.find('[data-test="excel-columns-backdrop"]')
    await backdrop.trigger('pointerdown')
    await backdrop.trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(wrapper.emitted('export')).toBeUndefined()
  })

  it('stays open on clicks inside, and when a press inside is released on the backdrop', async () => {
    const wrapper = open()
    await wrapper.find('.hint').trigger('pointerdown')
    await wrapper.find('.hint').trigger('click')
    await wrapper.find('label').trigger('click')
    // A click that starts inside and ends outside is delivered to the backdrop.
    await wrapper.find('.hint').trigger('pointerdown')
    await wrapper.find('[data-test="excel-columns-backdrop"]').trigger('click')
    expect(wrapper.emitted('close')).toBeUndefined()
  })
})
