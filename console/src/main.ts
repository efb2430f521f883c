// Opens the durable store, composes the console's state and starts it, in the order the console
// brings its state back: activity id, language, defaults and persistence, the screen, then the
// start-up steps.

// first, so the profile worker starts reading before the rest of the script runs
import { startupStoredProfiles, storedFormDrawn } from './profiles/storedProfilesStart'
import { createApp } from 'vue'
import App from './app/App.vue'
import { createConsoleState } from './app/consoleState'
import { createMonitorPanel, type MonitorPanel } from './app/monitorPanelState'
import { createPlaceLookups } from './app/placeLookups'
import { watchPageLifecycle } from './app/pageLifecycle'
import { createShell } from './app/shell'
import { consoleStartupSteps, runStartup } from './app/startup'
import { createConsoleUsage, reportUsage } from './app/usageReporting'
import { createSaving, type Saving } from './app/saving'
import { createServerNets } from './app/serverNets'
import { createLiveSharing } from './app/liveSharing'
import { activityScopedKey } from './log/activity'
import { LIVE_SHARE_BASE_KEY } from './remote/liveShare'
import { copyToClipboard } from './platform/clipboard'
import { defaultActivityName } from './log/activity'
import { saveTexts } from './export/save/saveTexts'
import { pick } from './log/dictionary'
import { createWorkspace } from './app/workspace'
import { createProfileService } from './profiles/profileService'
import { PROFILES_KEY } from './profiles/profileStore'
import { browserBaseLibrary, lazyBaseLibrarySource } from './profiles/baseLibrarySource'
import { createSourceReaders } from './sources/readers'
import { dstarTargetsOf, type DstarTarget } from './sources/network/dstarTargets'
import { reflectorProblemNotice } from './sources/network/reflectorTables'
import { ysfTargets } from './sources/network/ysfDirectory'
import { createYsfDirectory } from './sources/network/ysfDirectory'
import { fetchText } from './platform/fetchText'
import { pageFetch } from './platform/pageFetch'
import { LOCAL_FILE_PATH, localFileEndpoint, saveLocalFile } from './platform/hostFiles'
import { browserSavePicker, pageWorkbookKeeper } from './platform/keptFiles'
import { startDocumentWriter } from './platform/documentWriter'
import { openKeyValueStore } from './platform/indexedDbStore'
import { browserPageAddress } from './platform/pageAddress'
import { browserTimers } from './platform/timers'
import { randomUuid } from './platform/uuid'
import { pageWebSocket } from './platform/webSocket'
import { hostCommands, onHostEvent } from './platform/hostCommands'
import { createProfileKeyStore } from './platform/profileKeyStore'
import { createProfileSync } from './profiles/sync/profileSync'
import { createPastLogImport } from './profiles/import/pastLogs'
import { createRegularsPanel } from './sources/regularsPanel'
import { browserImportWorker } from './profiles/import/importRunner'
import { loadExcelJs } from './export/workbook'
import { BUILT_IN_INSTALLATION, loadInstallation, type InstallationSettings } from './remote/installation'
import { createRemoteService, type RemoteService } from './remote/remoteService'
import { checksAtStart, createConsoleUpdater } from './remote/update/consoleUpdater'
import { createUpdateView } from './remote/update/updateView'
import { installId, usageExtras, usageRegistered } from './remote/usageEvents'

async function start(): Promise<void> {
  // Every read after this is synchronous: the whole store is in memory. The profile store's
  // megabytes are written by a worker, so a write never lands between two keystrokes.
  // The profile store is the profile worker's to read.
  const store = await openKeyValueStore({ documentWriter: startDocumentWriter, deferredKeys: [PROFILES_KEY] })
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

  // The profile store is plain data behind a version counter, never deep-reactive.
  const profiles = createProfileService({
    store,
    fetchText,
    storedProfiles: startupStoredProfiles,
    // the start-up reads the library with the store; a later reload needs a worker of its own only then
    baseLibrary: lazyBaseLibrarySource(() => browserBaseLibrary(fetchText, window.location.href)),
    clock: { now },
    timers: browserTimers,
    onWriteError: (error) => state.reportStoreWriteError(error),
  })
  const consoleInstallId = (): string =>
    installId(store, {
      uuid: typeof globalThis.crypto?.getRandomValues === 'function' ? randomUuid : null,
      nowMs: () => Date.now(),
      random: () => Math.random(),
    })
  // Save and Auto Save need the callsign database's key, which comes later; the export asks at its time.
  let saving: Saving | null = null
  const workspace = createWorkspace({
    state,
    profiles,
    notify: shell.notify,
    language: () => shell.language.value,
    now,
    timers: browserTimers,
    saveFile: (request) => saveLocalFile(request),
    exportHooks: {
      serverSaveAfterExcel: () => saving?.controller.serverSaveSilently(),
      recordUsage: (event) => reportUsage(event, usageExtras.localExport(event === 'adif-export-local' ? 'adif' : 'excel', false)),
    },
  })

  // The service addresses are the built-in ones until the host has been asked, first thing at start-up.
  let installation: InstallationSettings = BUILT_IN_INSTALLATION
  // One client per call, so every call uses the installation's address as it is by then.
  const remote = (): RemoteService => createRemoteService({ base: installation.remoteBase, fetch: pageFetch, timers: browserTimers })
  const places = createPlaceLookups({
    settings: () => installation,
    store,
    fetch: pageFetch,
    timers: browserTimers,
    now: () => Date.now(),
    onWriteError: (error) => state.reportStoreWriteError(error),
  })

  // The offered YSF reflectors are the verified ones until start-up has read the public directory.
  const ysfDirectory = createYsfDirectory({
    fetch: pageFetch,
    timers: browserTimers,
    directoryUrl: () => installation.ysfDirectoryUrl,
    tables: () => installation.reflectors,
    parseHtml: (html) => new DOMParser().parseFromString(html, 'text/html'),
  })

  // The installation's reflector tables are known once the host has answered.
  let dstarTargets: readonly DstarTarget[] = []

  // The readers reach the panel only through calls made after it exists.
  let panel: MonitorPanel | null = null
  const readers = createSourceReaders({
    now,
    timers: browserTimers,
    vornik: {
      WebSocket: pageWebSocket(),
      lookupPosition: (station) => places.lookupPosition(station),
      controlIdentity: () => panel?.controlIdentity() ?? { controlCallsign: '', controlTxCallsign: '' },
      mergeQueued: (id, place) => panel?.mergeQueued(id, place),
    },
    network: {
      fetch: pageFetch,
      feedBase: () => installation.brandmeisterFeedBase,
      profile: (callsign) => profiles.indexGet(callsign),
      controlCallsign: () => panel?.controlIdentity().controlCallsign ?? '',
      ysfTargets: () => ysfDirectory.targets,
      dstarTargets: () => dstarTargets,
    },
    dashboards: {
      fetch: pageFetch,
      lookupProfile: (callsign) => profiles.indexGet(callsign),
    },
  })

  // Default monitor settings until start-up restores them; nothing is read before the source starts.
  const monitor = createMonitorPanel({
    store,
    timers: browserTimers,
    now,
    language: shell.language,
    notify: shell.notify,
    workspace,
    state,
    readers,
    onSourceChange: (source, previous) => reportUsage('monitor-source-change', usageExtras.sourceChange(source, previous)),
    onWriteError: (error) => state.reportStoreWriteError(error),
  })
  panel = monitor

  // The callsign database. Its key lives in the desktop's secret store inside the window, and only
  // in memory for this run in a plain browser.
  const profileSync = createProfileSync({
    profiles,
    keyStore: createProfileKeyStore(hostCommands(window)),
    remote,
    controlCallsign: () => state.activity.controlCallsign,
    notify: shell.notify,
    saveFile: (request) => saveLocalFile(request),
    now,
    timers: browserTimers,
    report: (event, extras) => reportUsage(event, extras),
  })
  saving = createSaving({
    state,
    profiles,
    profileKey: () => profileSync.key(),
    remote,
    keeper: pageWorkbookKeeper({
      inWindow: hostCommands(window) !== null,
      picker: browserSavePicker(window),
      servedByHost: localFileEndpoint(window.location) === LOCAL_FILE_PATH,
      fileTypeDescription: () => pick(saveTexts.fileType, shell.language.value),
    }),
    saveFile: (request) => saveLocalFile(request),
    // The same install id as the usage events: the service keeps this install's "default" net apart.
    client: () => ({ url: window.location.href, userAgent: navigator.userAgent, installId: consoleInstallId() }),
    language: () => shell.language.value,
    now,
    notify: shell.notify,
    report: (event, extras) => reportUsage(event, usageExtras.localExport('excel', extras.silent === true)),
    timers: browserTimers,
  })

  // The nets this key saved on the service, opened as new local activities.
  const serverNets = createServerNets({
    remote,
    key: () => profileSync.key(),
    store,
    flushStore: () => store.flush(),
    defaultName: () => defaultActivityName(shell.language.value, now()),
    newId: randomUuid,
    currentActivityId: () => state.activityId.value,
    navigate: (path) => window.location.assign(path),
  })

  // The live check-in list of the current net, kept with the activity until stopped or New.
  const liveSharing = createLiveSharing({
    state,
    store,
    storeKey: () => activityScopedKey(LIVE_SHARE_BASE_KEY, state.activityId.value),
    remote: () => createRemoteService({ base: installation.remoteBase, fetch: (url, init) => fetch(url, init), timers: browserTimers }),
    key: () => profileSync.key(),
    installId: consoleInstallId,
    saveState: () => saving?.controls.view.value ?? { serverSaved: false, autoSave: false },
    copyText: (text) => copyToClipboard(navigator, text),
    now,
    notify: shell.notify,
  })

  // The key comes back once the settings record, which may still hold an earlier version's key, is read.
  const profileStartup = {
    restore: () => {
      profiles.restore()
      void profileSync.restoreKey()
      profileSync.startSchedule()
    },
    mergeBaseLibrary: () => profiles.mergeBaseLibrary(),
  }

  // The usage permission is read here, before any event can be reported.
  const usage = createConsoleUsage({
    store,
    timers: browserTimers,
    href: () => window.location.href,
    platform: () => navigator.platform ?? '',
    language: () => shell.language.value,
    recordCount: () => state.records.value.length,
    registered: () => {
      const sync = profiles.syncSettings()
      return usageRegistered(sync.enabled, sync.registrationCallsign, profileSync.key())
    },
    source: () => monitor.view.config.source,
    elapsedMs: () => performance.now(),
    remoteBase: () => installation.remoteBase,
    fetch: pageFetch,
    beacon: typeof navigator.sendBeacon === 'function' ? (url, data) => navigator.sendBeacon(url, data) : null,
    uuid: typeof globalThis.crypto?.getRandomValues === 'function' ? randomUuid : null,
    nowMs: () => Date.now(),
    random: () => Math.random(),
    onWriteError: (error) => state.reportStoreWriteError(error),
  })
  state.onNewActivity(() => reportUsage('new-activity', usageExtras.newActivity()))

  // Hands every state's pending document to the store at once.
  const writePending = (): void => {
    state.flush()
    profiles.flush()
    monitor.flush()
  }

  // Updates come from the window's updater inside the window, from the notice manifest in a browser.
  const { view: update, controller: updater } = createUpdateView(
    (onChange) =>
      createConsoleUpdater({
        host: hostCommands(window),
        subscribe: (channel, handler) => onHostEvent(window, channel, handler),
        remote,
        allowedHosts: () => installation.updateHosts,
        store,
        now,
        writePending,
        flushPending: async () => {
          writePending()
          if (!(await store.flush())) throw new Error('the pending writes could not be stored')
        },
        onChange,
      }),
    () => installation.downloadPage,
  )

  createApp(App, {
    shell,
    state,
    navigate: (path: string) => window.location.assign(path),
    workspace,
    monitor: monitor.view,
    usage,
    update,
    profileSync,
    regulars: createRegularsPanel({
      store,
      queueCandidate: (candidate) => monitor.view.queueCandidate(candidate),
      profile: (callsign) => profiles.indexGet(callsign),
      now,
      onWriteError: (error) => state.reportStoreWriteError(error),
    }),
    pastLogs: createPastLogImport({ target: profiles, now, worker: browserImportWorker(), excel: loadExcelJs }),
    save: saving.controls,
    serverNets,
    liveSharing: liveSharing.controls,
  }).mount('#app')
  // after the frame that shows the form
  requestAnimationFrame(() => setTimeout(storedFormDrawn, 0))

  // Leaving, hiding or closing the page writes everything pending at once.
  watchPageLifecycle({
    window,
    document,
    store,
    writePending,
    // Timers and monitor connections end with the page; a page kept for going back gets them again.
    stopTimers: () => {
      shell.stop()
      monitor.stop()
      usage.stop()
      profileSync.stopSchedule()
    },
    startTimers: () => {
      shell.startClock()
      monitor.start()
      usage.resume()
      profileSync.startSchedule()
    },
    timers: browserTimers,
    now: () => performance.now(),
  })

  const readInstallation = async (): Promise<void> => {
    installation = await loadInstallation({ fetch: pageFetch, timers: browserTimers })
    // No reflector is offered before this, so a saved choice from the installation's tables survives the restore.
    const { reflectors, reflectorsProblem } = installation
    dstarTargets = dstarTargetsOf(reflectors.dstar, reflectors.standIn)
    monitor.setNetworkTargets('ysf', ysfTargets([], reflectors))
    monitor.setNetworkTargets('dstar', dstarTargets)
    if (reflectorsProblem !== null) shell.notify(reflectorProblemNotice(reflectorsProblem))
  }
  const loadYsfDirectory = () => ysfDirectory.load()
  // Only the program's own address checks by itself; http://localhost/ and the like check when asked.
  const checkForUpdates = checksAtStart(window.location.href) ? () => updater.check(false) : undefined
  await runStartup(consoleStartupSteps({ state, shell, profiles: profileStartup, monitor, readInstallation, loadYsfDirectory, usage, checkForUpdates }), {
    onError: (name, error) => console.error(`start-up step ${name} failed`, error),
  })
  // The console is up: in the window this confirms a healthy start after an update, and hears of a rollback.
  await updater.started()
}

void start()
