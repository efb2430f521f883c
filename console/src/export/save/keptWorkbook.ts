// Where the platform can keep a chosen file writable: the host names it by a handle for the rest of
// its run (the application window, or the host's own page in a browser), or the browser keeps the
// file handle its save picker gave. The save logic sees only these two small interfaces.

export interface WorkbookBytes {
  filename: string
  type: string
  bytes: Uint8Array
}

export type RewriteOutcome =
  | { kind: 'written'; path: string | null }
  /** The file is no longer known (the host ran again, the browser withdrew its permission). */
  | { kind: 'lost' }
  | { kind: 'failed'; error: string | null }

export interface KeptWorkbook {
  /** Replaces the whole file; never opens a dialog. */
  rewrite(bytes: Uint8Array, type: string): Promise<RewriteOutcome>
}

export type ChooseOutcome =
  /** `file` is null when the platform wrote the file but could not keep it. */
  | { kind: 'written'; path: string | null; file: KeptWorkbook | null }
  | { kind: 'cancelled' }
  | { kind: 'failed'; error: string | null }

export interface WorkbookKeeper {
  /** Asks the operator for a file (the suggested name, an Excel workbook), writes it and keeps it. */
  choose(workbook: WorkbookBytes): Promise<ChooseOutcome>
}
