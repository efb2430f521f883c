// The order in which the console brings its state back when the page opens. Every step is one entry
// of one list; later features add theirs at their place in `consoleStartupSteps`.

import type { NetworkTarget, SourceValue } from '../sources/types'
import type { ConsoleState } from './consoleState'

export interface StartupStep {
  name: string
  run(): void | Promise<void>
  /** Started in its turn but not waited for (an update check, a large merge). */
  background?: boolean
}

export interface StartupReport {
  name: string
  ok: boolean
  background: boolean
  error?: unknown
}

export interface RunStartupOptions {
  /** A failed step; start-up goes on with the next one in every case. */
  onError?(name: string, error: unknown): void
}

/** Runs the steps one after another, each waiting for the one before unless it runs in the background. */
export async function runStartup(steps: readonly StartupStep[], options: RunStartupOptions = {}): Promise<StartupReport[]> {
  const reports: StartupReport[] = []
  const fail = (name: string, error: unknown): void => {
    try {
      options.onError?.(name, error)
    } catch {
      // a failing reporter must not stop start-up
    }
  }
  for (const step of steps) {
    if (step.background) {
      // A step that throws before its first await is still a background failure, not a stop.
      void Promise.resolve()
        .then(() => step.run())
        .catch((error: unknown) => fail(step.name, error))
      reports.push({ name: step.name, ok: true, background: true })
      continue
    }
    try {
      await step.run()
      reports.push({ name: step.name, ok: true, background: false })
    } catch (error) {
      fail(step.name, error)
      reports.push({ name: step.name, ok: false, background: false, error })
    }
  }
  return reports
}

export interface StartupContext {
  state: ConsoleState
  /** The shell's timers: the clock shows the page's opening time until they start. */
  shell?: { startClock(): void }
  /** The profile store: its settings and profiles come back after the log; the base library merges on its own. */
  profiles?: { restore(): void; mergeBaseLibrary(): Promise<unknown> }
  /** The monitor panel: its settings come back after the profiles; its source starts last. */
  monitor?: { restore(): void; start(): void; setNetworkTargets?(source: SourceValue, targets: readonly NetworkTarget[]): void }
  /** Reads the public YSF reflector directory once; what it offers goes to the monitor panel. */
  loadYsfDirectory?(): Promise<readonly NetworkTarget[]>
  /** Asks the host for the installation's service addresses; the sources start only once it has answered. */
  readInstallation?(): Promise<void>
  /** Usage statistics: the start events and the app-active timer, once the remote service's address is known. */
  usage?: { start(): void }
  /** The automatic update check; it reads the installation's remote service outside the window. */
  checkForUpdates?(): Promise<void>
}

/**
 * The start-up list, in order, for what exists so far. Still to come, at their places: the
 * shared-sync settings before the profiles; the sync timer beside the clock.
 */
export function consoleStartupSteps(ctx: StartupContext): StartupStep[] {
  let markInstallationRead = (): void => undefined
  const installationRead = new Promise<void>((resolve) => (markInstallationRead = resolve))
  return [
    {
      // Nothing waits for it; it needs the remote service's address only outside the window.
      name: 'check-for-updates',
      background: true,
      run: async () => {
        if (ctx.checkForUpdates === undefined) return
        await installationRead
        await ctx.checkForUpdates()
      },
    },
    {
      // The host answers at once, and nothing before the sources needs its answer.
      name: 'read-installation',
      background: true,
      run: async () => {
        try {
          await ctx.readInstallation?.()
        } finally {
          markInstallationRead()
        }
      },
    },
    { name: 'restore-header-and-log', run: () => ctx.state.restore() },
    { name: 'restore-profiles', run: () => ctx.profiles?.restore() },
    {
      name: 'merge-base-library',
      background: true,
      run: async () => {
        await ctx.profiles?.mergeBaseLibrary()
      },
    },
    { name: 'restore-monitor-settings', run: () => ctx.monitor?.restore() },
    {
      // Waited for: the timers and the source start on the reflectors it offers. Its address is an
      // installation setting, so it asks only once the host has answered (or failed to).
      name: 'load-ysf-directory',
      run: async () => {
        if (ctx.loadYsfDirectory === undefined) return
        await installationRead
        const targets = await ctx.loadYsfDirectory()
        ctx.monitor?.setNetworkTargets?.('ysf', targets)
      },
    },
    {
      name: 'start-timers',
      run: async () => {
        ctx.shell?.startClock()
        await installationRead
        ctx.usage?.start()
      },
    },
    {
      name: 'start-monitor-source',
      run: async () => {
        // A failed read leaves the built-in addresses; the source starts either way.
        await installationRead
        ctx.monitor?.start()
      },
    },
  ]
}
