// @vitest-environment happy-dom
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import ClearButton from './ClearButton.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

function mountBox(tabbable: boolean, initial = 'BG7XYZ') {
  const text = ref(initial)
  const Box = defineComponent(() => () =>
    h('span', { class: 'box' }, [
      h('input', { value: text.value, onInput: (e: Event) => (text.value = (e.target as HTMLInputElement).value) }),
      h(ClearButton, { title: 'Clear callsign', empty: text.value === '', tabbable, onClear: () => (text.value = '') }),
    ]),
  )
  wrapper = mount(Box, { attachTo: document.body })
  return { text, button: () => wrapper!.get('button'), input: () => wrapper!.get('input').element as HTMLInputElement }
}

describe('the clear button of a text box', () => {
  it.each([false, true])('empties the box and puts the focus back into its input (tabbable: %s)', async (tabbable) => {
    const { text, button, input } = mountBox(tabbable)
    expect(button().attributes('title')).toBe('Clear callsign')
    expect(button().attributes('aria-label')).toBe('Clear callsign')
    await button().trigger('click')
    expect(text.value).toBe('')
    expect(document.activeElement).toBe(input())
    expect(button().attributes('disabled')).toBeDefined()
  })

  it.each([
    [false, '-1', true],
    [true, undefined, false],
  ])('tabbable %s: tab index %s, a press keeps the focus where it is: %s', (tabbable, tabIndex, keepsFocus) => {
    const { button } = mountBox(tabbable)
    expect(button().attributes('tabindex')).toBe(tabIndex)
    const press = new MouseEvent('mousedown', { cancelable: true, bubbles: true })
    button().element.dispatchEvent(press)
    expect(press.defaultPrevented).toBe(keepsFocus)
  })

  it('is disabled while its box is empty', () => {
    const { button } = mountBox(false, '')
    expect(button().attributes('disabled')).toBeDefined()
  })
})
