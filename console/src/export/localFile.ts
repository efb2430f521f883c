// What the exports hand to the host's file-save endpoint, and what comes back.

export interface LocalFileRequest {
  /** Suggested name in the save dialog, or the name used in the fixed folder. */
  filename: string
  /** Media type; sent along for the record, the host does not use it. */
  type: string
  bytes: Uint8Array
  /** true: ask the operator with the save dialog; false: write into the fixed folder. */
  picker: boolean
  /** A credential (the verification key): the host writes it readable by the operator only. */
  private?: boolean
}

export type LocalFileReply =
  | { kind: 'saved'; path: string | null }
  | { kind: 'cancelled' }
  /** `error` is the host's own text when it sent one. */
  | { kind: 'failed'; error: string | null }

export type SaveLocalFile = (request: LocalFileRequest) => Promise<LocalFileReply>
