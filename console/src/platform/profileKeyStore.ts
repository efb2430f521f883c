// Where the verification key is kept: the desktop's secret store, reached through the window's
// command channel, or on a desktop without one a file of the window's that only the user can read
// (the host says which). Without a window, or when the host cannot keep it, the key is held in
// memory for this run only. The key itself never goes into an error or log text here.
import type { HostCommands } from './hostCommands'

export interface ProfileKeyStore {
  /** False once the key can only be held in memory (no window, or the secret store failed). */
  readonly remembered: boolean
  /** The file the host keeps the key in when the desktop has no secret store; '' otherwise. */
  readonly keptInFile: string
  /** The stored key, or '' when none is stored. */
  load(): Promise<string>
  save(key: string): Promise<void>
  clear(): Promise<void>
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

export function createProfileKeyStore(commands: HostCommands | null): ProfileKeyStore {
  let remembered = commands !== null
  let held = ''
  let keptInFile = ''

  // Any failure of the channel ("secret store unavailable", no session bus, an older host without
  // the commands) leaves the key in memory: the operator keeps it for this run at least.
  const call = async (command: string, args?: unknown): Promise<unknown> => {
    if (!remembered || commands === null) return undefined
    try {
      return await commands.invoke(command, args)
    } catch {
      remembered = false
      return undefined
    }
  }

  const clear = async (): Promise<void> => {
    held = ''
    keptInFile = ''
    const reply = await call('secret.delete')
    if (remembered && !(isObject(reply) && reply.deleted === true)) remembered = false
  }

  return {
    get remembered() {
      return remembered
    },
    get keptInFile() {
      return keptInFile
    },
    async load() {
      const reply = await call('secret.get')
      if (!remembered) return held
      if (isObject(reply) && typeof reply.value === 'string') held = reply.value.trim()
      else if (!isObject(reply) || reply.value !== null) remembered = false
      return held
    },
    async save(key) {
      held = key.trim()
      // The store takes no empty secret: no key is a deleted one.
      if (held === '') return clear()
      const reply = await call('secret.set', { value: held })
      if (remembered && !(isObject(reply) && reply.stored === true)) remembered = false
      keptInFile = remembered && isObject(reply) && typeof reply.file === 'string' ? reply.file : ''
    },
    clear,
  }
}
