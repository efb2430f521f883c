// What the browser benches share: progress lines on stderr, a pause, and whether the host's port is taken.
import net from 'node:net'

export const progress = (text) => process.stderr.write(`… ${text}\n`)
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export function portOpen() {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port: 37175 })
    s.once('connect', () => {
      s.destroy()
      resolve(true)
    })
    s.once('error', () => resolve(false))
  })
}
