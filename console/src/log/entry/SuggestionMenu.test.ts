// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { createMenuState, type MenuState } from './menuState'
import SuggestionMenu from './SuggestionMenu.vue'

const PLACES = ['广州', '佛山', '深圳']

let menu: MenuState
beforeEach(() => {
  vi.useFakeTimers()
  menu = createMenuState({
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  })
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

/** A form with one field wrapped in the menu (or holding the menu in its box), and an Enter-to-submit handler. */
function mountForm(wrapped: boolean) {
  const text = ref('')
  const submitted = vi.fn()
  const asked = vi.fn()
  const Form = defineComponent({
    setup() {
      const input = () =>
        h('input', {
          'data-test': 'field',
          value: text.value,
          onInput: (e: Event) => (text.value = (e.target as HTMLInputElement).value),
          onKeydown: (e: KeyboardEvent) => {
            if (e.key === 'Enter') submitted(text.value)
          },
        })
      const menuProps = {
        menu,
        form: 'entry' as const,
        field: 'qth',
        suggest: () => {
          asked()
          return PLACES.filter((p) => p.includes(text.value) && p !== text.value)
        },
        onPick: (value: string) => (text.value = value),
      }
      return () =>
        h('form', { onSubmit: (e: Event) => e.preventDefault() }, [
          wrapped
            ? h(SuggestionMenu, menuProps, { default: input })
            : h('span', { class: 'field-box' }, [input(), h(SuggestionMenu, menuProps)]),
        ])
    },
  })
  const wrapper = mount(Form, { attachTo: document.body })
  return { wrapper, text, submitted, asked, field: wrapper.get('[data-test="field"]') }
}

describe.each([
  ['wrapping the field', true],
  ['inside the field box', false],
])('the suggestion menu %s', (_where, wrapped) => {
  it('opens on focus, asks for entries only while open, and closes 120 ms after the blur', async () => {
    const { wrapper, field, asked } = mountForm(wrapped)
    expect(asked).not.toHaveBeenCalled()
    await field.trigger('focusin')
    expect(wrapper.findAll('[data-menu-entry]').map((e) => e.text())).toEqual(PLACES)
    await field.trigger('focusout')
    vi.advanceTimersByTime(119)
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-menu="qth"]').exists()).toBe(true)
    vi.advanceTimersByTime(1)
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-menu="qth"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('takes the entry highlighted by ArrowDown on Enter without letting the form see the Enter', async () => {
    const { wrapper, field, text, submitted } = mountForm(wrapped)
    await field.trigger('focusin')
    await field.trigger('keydown', { key: 'ArrowDown' })
    await field.trigger('keydown', { key: 'ArrowDown' })
    expect(wrapper.get('[aria-selected="true"]').text()).toBe('佛山')
    await field.trigger('keydown', { key: 'Enter' })
    expect(text.value).toBe('佛山')
    expect(submitted).not.toHaveBeenCalled()
    expect(wrapper.find('[data-menu="qth"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('leaves Enter to the form when nothing is highlighted', async () => {
    const { wrapper, field, submitted } = mountForm(wrapped)
    await field.trigger('focusin')
    await field.trigger('keydown', { key: 'Enter' })
    expect(submitted).toHaveBeenCalledWith('')
    wrapper.unmount()
  })

  it('gives a pressed entry to the field', async () => {
    const { wrapper, field, text } = mountForm(wrapped)
    await field.trigger('focusin')
    const entries = wrapper.findAll('[data-menu-entry]')
    await entries[2]?.trigger('mousedown')
    expect(text.value).toBe('深圳')
    expect(wrapper.find('[data-menu="qth"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('follows typing and shows nothing when no entry is left', async () => {
    const { wrapper, field } = mountForm(wrapped)
    await field.trigger('focusin')
    await field.setValue('广')
    expect(wrapper.findAll('[data-menu-entry]').map((e) => e.text())).toEqual(['广州'])
    await field.setValue('北京')
    expect(wrapper.find('[data-menu="qth"]').exists()).toBe(false)
    wrapper.unmount()
  })
})
