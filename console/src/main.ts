// Opens the durable store, composes the console's state and starts it, in the order the console
// brings its state back: activity id, language, defaults and persistence, the screen, then the
// start-up steps.
import { createApp } from 'vue'
import App from './app/App.vue'
import { createConsoleState } from './app/consoleState'
import { createShell } from './app/shell'
import { consoleStartupSteps, runStartup } from './app/startup'
import { openKeyValueStore } from './platform/indexedDbStore'
import { browserPageAddress } from './platform/pageAddress'
import { browserTimers } from './platform/timers'

async function start(): Promise<void> {
  // Every read after this is synchronous: the whole store is in memory.
  const store = await openKeyValueStore()
  const now = (): Date => new Date()

  // The language (and later the usage permission) is read once, before any state exists.
  const shell = createShell({ store, timers: browserTimers, now })

  // Activity id, state at its defaults, and from here on every change is persisted.
  const state = createConsoleState({
    store,
    notify: shell.notify,
    language: () => shell.language.value,
    clock: { now },
    location: browserPageAddress(),
    storeHealth: store,
  })

  createApp(App, {
    shell,
    state,
    navigate: (path: string) => window.location.assign(path),
  }).mount('#app')

  // Leaving the page (closing it, or opening the manual) stops every timer; pending writes go first.
  window.addEventListener('pagehide', () => {
    state.flush()
    void store.flush()
    shell.stop()
  })
  // A page kept in the back-forward cache comes back with its state but without its timers.
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) shell.startClock()
  })

  await runStartup(consoleStartupSteps({ state, shell }), {
    onError: (name, error) => console.error(`start-up step ${name} failed`, error),
  })
}

void start()
