// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { provideShell } from './context'
import ShellDialog from './ShellDialog.vue'

function mountDialog() {
  const Host = defineComponent({
    emits: ['close'],
    setup(_, { emit }) {
      provideShell({
        language: { value: 'en' } as never,
        t: (key) => (key === 'close' ? 'Close' : key),
        pick: (pair) => pair.en,
        notify: () => {},
      })
      return () => h(ShellDialog, { title: 'Set Logged Count', onClose: () => emit('close') }, () => h('input', { id: 'inside' }))
    },
  })
  return mount(Host, { attachTo: document.body })
}

function fire(target: Element, type: 'pointerdown' | 'click'): void {
  const event = type === 'click' ? new MouseEvent('click', { bubbles: true }) : new Event('pointerdown', { bubbles: true })
  target.dispatchEvent(event)
}

describe('shell dialog closing', () => {
  it('closes on a press and release outside the dialog', () => {
    const wrapper = mountDialog()
    const layer = document.querySelector('.dialog-layer')!
    fire(layer, 'pointerdown')
    fire(layer, 'click')
    expect(wrapper.emitted('close')).toHaveLength(1)
    wrapper.unmount()
  })

  it('stays open when a press inside ends outside, as when selecting text in a field', () => {
    const wrapper = mountDialog()
    fire(document.querySelector('#inside')!, 'pointerdown')
    fire(document.querySelector('.dialog-layer')!, 'click')
    fire(document.querySelector('#inside')!, 'click')
    expect(wrapper.emitted('close')).toBeUndefined()
    wrapper.unmount()
  })

  it('closes with its "X" titled Close', () => {
    const wrapper = mountDialog()
    const close = document.querySelector<HTMLButtonElement>('.dialog-close')!
    expect(close.textContent).toBe('X')
    expect(close.title).toBe('Close')
    close.click()
    expect(wrapper.emitted('close')).toHaveLength(1)
    wrapper.unmount()
  })
})

describe('shell dialog and the keyboard', () => {
  it('closes on Escape pressed in one of its fields', () => {
    const wrapper = mountDialog()
    document.querySelector('#inside')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toHaveLength(1)
    wrapper.unmount()
  })

  it.each([
    ['another key', { key: 'Enter' }],
    ['Escape while an input method composes', { key: 'Escape', isComposing: true }],
  ])('stays open on %s', (_title, init) => {
    const wrapper = mountDialog()
    document.querySelector('#inside')!.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true }))
    expect(wrapper.emitted('close')).toBeUndefined()
    wrapper.unmount()
  })
})
