// The console of each test, for files whose tests each open their own.
import { afterEach } from 'vitest'
import { openConsole, type Console } from './entryPage'

/** For a file whose tests each open their own console: opens one, and closes the last one opened after each test. */
export function consolePerTest(): (opts?: Parameters<typeof openConsole>[0]) => Promise<Console> {
  let open: Console | null = null
  afterEach(async () => {
    await open?.close()
    open = null
  })
  return async (opts) => (open = await openConsole(opts))
}
