// The worker's pieces go to the page a few at a time: each piece waits until the page has taken
// all but a few of those before it. Posted all at once, the pieces read while the page draws the
// form pile up in its queue and run ahead of its timers and the keys typed at once; on two cores
// that held a typed station back by tens of milliseconds.
import type { StoredMessage } from './storedProfilesLoad'

/** Pieces the page may have in hand, not yet taken. */
export const PIECES_IN_FLIGHT = 4

export interface PacedPost {
  post(message: StoredMessage): void
  /** The page has taken a piece. */
  took(): void
}

/**
 * Pieces are sent while fewer than `window` are untaken; other parts keep their place behind them.
 * A glimpse (a station the page asked for) goes at once, past waiting pieces, unless a part that
 * voids what came before (a restart) is waiting too.
 */
export function createPacedPost(send: (message: StoredMessage) => void, window = PIECES_IN_FLIGHT): PacedPost {
  const waiting: StoredMessage[] = []
  let untaken = 0
  const flush = (): void => {
    while (waiting.length > 0) {
      const next = waiting[0] as StoredMessage
      if (next.kind === 'piece') {
        if (untaken >= window) return
        untaken++
      }
      waiting.shift()
      send(next)
    }
  }
  return {
    post(message) {
      if (message.kind === 'glimpse' && waiting.every((m) => m.kind === 'piece')) {
        send(message)
        return
      }
      waiting.push(message)
      flush()
    },
    took() {
      if (untaken > 0) untaken--
      flush()
    },
  }
}
