// What the update row, the About dialog's update line and the confirmation dialog bind to.
import { reactive, readonly } from 'vue'
import { initialUpdateState, type UpdateController, type UpdateState } from './updateState'

export interface UpdateView {
  state: Readonly<UpdateState>
  /** The maker's download page; empty when the installation names none. */
  downloadPage: () => string
  check(): void
  openConfirm(): void
  closeConfirm(): void
  install(): void
  dismiss(): void
  closeNotice(): void
}

/** A reactive copy of the controller's state, kept up to date through its change callback. */
export function createUpdateView(
  build: (onChange: (state: Readonly<UpdateState>) => void) => UpdateController,
  downloadPage: () => string,
): { view: UpdateView; controller: UpdateController } {
  const state = reactive<UpdateState>(initialUpdateState())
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
      closeNotice: () => controller.closeNotice(),
    },
  }
}

/** Whether the console gives the update row its place: an update to offer, or a rollback to report. */
export function updateRowShown(state: Readonly<UpdateState>): boolean {
  return state.available !== null || state.rolledBack !== null
}
