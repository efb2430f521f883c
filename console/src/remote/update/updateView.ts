// What the update row, the About dialog's update line and the confirmation dialog bind to.
import { reactive, readonly } from 'vue'
import type { UpdateController, UpdateState } from './updateState'

export interface UpdateView {
  state: Readonly<UpdateState>
  /** The maker's download page; empty when the installation names none. */
  downloadPage: () => string
  check(): void
  openConfirm(): void
  closeConfirm(): void
  install(): void
  dismiss(): void
}

/** A reactive copy of the controller's state, kept up to date through its change callback. */
export function createUpdateView(
  build: (onChange: (state: Readonly<UpdateState>) => void) => UpdateController,
  downloadPage: () => string,
): { view: UpdateView; controller: UpdateController } {
  const state = reactive<UpdateState>({ available: null, status: '', confirming: false, installing: false })
  const controller = build((next) => Object.assign(state, next))
  Object.assign(state, controller.state)
  return {
    controller,
    view: {
      state: readonly(state) as Readonly<UpdateState>,
      downloadPage,
      check: () => void controller.check(true),
      openConfirm: () => controller.openConfirm(),
      closeConfirm: () => controller.closeConfirm(),
      install: () => void controller.install(),
      dismiss: () => controller.dismiss(),
    },
  }
}
