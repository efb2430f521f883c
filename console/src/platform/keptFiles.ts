// The two ways a chosen workbook file stays writable for the rest of the page's life: the host names
// it by an opaque handle (the application window, or the host's own page in any browser), or the
// browser's save picker hands out a file handle (File System Access, Chromium).
import type { ChooseOutcome, KeptWorkbook, RewriteOutcome, WorkbookBytes, WorkbookKeeper } from '../export/save/keptWorkbook'
import { encodeBase64, interpretLocalFileReply, localFileEndpoint, PICKER_TIMEOUT_MS, WRITE_TIMEOUT_MS } from './hostFiles'

/** The host's answer to a handle it does not know (another run of the host, or never given). */
export const KEPT_FILE_UNKNOWN_CODE = 'kept-file-unknown'

type Fetch = (url: string, init: RequestInit) => Promise<{ status: number; text(): Promise<string> }>

export interface HostKeeperOptions {
  fetch?: Fetch
  endpoint?: string
  /** The workbook's file type as the dialog's filter names it ("Excel 表格"); no filter without it. */
  fileTypeDescription?: () => string
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function parsed(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text)
    return isObject(value) ? value : null
  } catch {
    return null
  }
}

async function postJson(
  fetchFn: Fetch,
  endpoint: string,
  body: unknown,
  timeoutMs: number,
): Promise<{ status: number; text: string } | null> {
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), timeoutMs)
  try {
    const reply = await fetchFn(endpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
      signal: controller.signal,
    })
    return { status: reply.status, text: await reply.text() }
  } catch {
    return null
  } finally {
    clearTimeout(timer)
  }
}

/** Files kept by the host: the page only ever sends back the handle the host gave it. */
export function hostWorkbookKeeper(options: HostKeeperOptions = {}): WorkbookKeeper {
  const fetchFn: Fetch = options.fetch ?? ((url, init) => globalThis.fetch(url, init))
  const endpoint = options.endpoint ?? localFileEndpoint(globalThis.location)

  const keptByHost = (handle: string): KeptWorkbook => ({
    async rewrite(bytes, type): Promise<RewriteOutcome> {
      const reply = await postJson(fetchFn, endpoint, { handle, type, dataBase64: encodeBase64(bytes) }, WRITE_TIMEOUT_MS)
      if (reply === null) return { kind: 'failed', error: null }
      if (parsed(reply.text)?.code === KEPT_FILE_UNKNOWN_CODE) return { kind: 'lost' }
      const outcome = interpretLocalFileReply(reply.status, reply.text)
      if (outcome.kind === 'saved') return { kind: 'written', path: outcome.path }
      // A rewrite never opens a dialog, so a "cancelled" answer is no answer the page can use.
      return { kind: 'failed', error: outcome.kind === 'failed' ? outcome.error : null }
    },
  })

  return {
    async choose(workbook: WorkbookBytes): Promise<ChooseOutcome> {
      const reply = await postJson(
        fetchFn,
        endpoint,
        {
          filename: workbook.filename,
          picker: true,
          keep: true,
          type: workbook.type,
          ...(options.fileTypeDescription ? { fileType: options.fileTypeDescription() } : {}),
          dataBase64: encodeBase64(workbook.bytes),
        },
        PICKER_TIMEOUT_MS,
      )
      if (reply === null) return { kind: 'failed', error: null }
      const outcome = interpretLocalFileReply(reply.status, reply.text)
      if (outcome.kind !== 'saved') return outcome
      // A host that could not keep it (no random bytes, an older host) wrote the file all the same.
      const handle = parsed(reply.text)?.handle
      return { kind: 'written', path: outcome.path, file: typeof handle === 'string' && handle !== '' ? keptByHost(handle) : null }
    },
  }
}

// ---- the browser's own save picker ----

/** The few members of the File System Access API used here (not yet in TypeScript's DOM types). */
export interface PickedFile {
  readonly name: string
  createWritable(): Promise<{ write(data: BufferSource | Blob): Promise<void>; close(): Promise<void>; abort?(): Promise<void> }>
  queryPermission?(descriptor: { mode: 'readwrite' }): Promise<PermissionState>
}

export interface SavePickerOptions {
  suggestedName: string
  types: Array<{ description: string; accept: Record<string, string[]> }>
}

export type ShowSaveFilePicker = (options: SavePickerOptions) => Promise<PickedFile>

function errorName(error: unknown): string {
  return isObject(error) && typeof error.name === 'string' ? error.name : ''
}

function errorText(error: unknown): string | null {
  const text = error instanceof Error ? error.message : isObject(error) && typeof error.message === 'string' ? error.message : ''
  return text.trim() === '' ? null : text
}

async function writeWhole(file: PickedFile, bytes: Uint8Array, type: string): Promise<void> {
  const stream = await file.createWritable()
  try {
    await stream.write(new Blob([bytes as BlobPart], { type }))
  } catch (error) {
    // The file keeps its earlier content when the write is abandoned.
    await stream.abort?.().catch(() => undefined)
    throw error
  }
  await stream.close()
}

// Names the browser gives to a file handle that can no longer be written without asking again.
const LOST_ERRORS = new Set(['NotAllowedError', 'NotFoundError', 'SecurityError', 'InvalidStateError'])

export function pickerWorkbookKeeper(
  showSaveFilePicker: ShowSaveFilePicker,
  fileTypeDescription: () => string,
): WorkbookKeeper {
  const keptByBrowser = (file: PickedFile): KeptWorkbook => ({
    async rewrite(bytes, type): Promise<RewriteOutcome> {
      try {
        // Without a click there is no way to ask for the permission again: the operator must choose anew.
        if (file.queryPermission && (await file.queryPermission({ mode: 'readwrite' })) !== 'granted') return { kind: 'lost' }
        await writeWhole(file, bytes, type)
        return { kind: 'written', path: file.name }
      } catch (error) {
        if (LOST_ERRORS.has(errorName(error))) return { kind: 'lost' }
        return { kind: 'failed', error: errorText(error) }
      }
    },
  })

  return {
    async choose(workbook): Promise<ChooseOutcome> {
      let file: PickedFile
      try {
        file = await showSaveFilePicker({
          suggestedName: workbook.filename,
          types: [{ description: fileTypeDescription(), accept: { [workbook.type]: ['.xlsx'] } }],
        })
      } catch (error) {
        if (errorName(error) === 'AbortError') return { kind: 'cancelled' }
        return { kind: 'failed', error: errorText(error) }
      }
      try {
        await writeWhole(file, workbook.bytes, workbook.type)
      } catch (error) {
        return { kind: 'failed', error: errorText(error) }
      }
      return { kind: 'written', path: file.name, file: keptByBrowser(file) }
    },
  }
}

/** The page's own save picker, or null where the browser has none. */
export function browserSavePicker(scope: unknown = globalThis): ShowSaveFilePicker | null {
  const show = (scope as { showSaveFilePicker?: unknown } | null)?.showSaveFilePicker
  if (typeof show !== 'function') return null
  return (options) => (show as ShowSaveFilePicker).call(scope, options)
}

export interface PageKeeperChoice {
  /** The page runs in the application window (its command channel is there). */
  inWindow: boolean
  /** The browser's save picker, where it has one. */
  picker: ShowSaveFilePicker | null
  /** The page came from the host's own address, so its file-save endpoint answers. */
  servedByHost: boolean
  fileTypeDescription(): string
  host?: HostKeeperOptions
}

/**
 * The window has no browser API that keeps a file writable, so the host keeps it; a browser with a
 * save picker keeps its own handle; any other browser on the host's page gets the host's kept file
 * in its fixed folder. Elsewhere nothing can be kept.
 */
export function pageWorkbookKeeper(choice: PageKeeperChoice): WorkbookKeeper | null {
  const host: HostKeeperOptions = { fileTypeDescription: choice.fileTypeDescription, ...choice.host }
  if (choice.inWindow) return hostWorkbookKeeper(host)
  if (choice.picker !== null) return pickerWorkbookKeeper(choice.picker, choice.fileTypeDescription)
  if (choice.servedByHost) return hostWorkbookKeeper(host)
  return null
}
