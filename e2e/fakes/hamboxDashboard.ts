// A HAMBOX device on 127.0.0.1: a real HTTP server whose dashboard data answer holds the network
// and RF last-heard lists as JSON. Tests change the lists between refreshes and make the device
// go silent or switch off.
import { FakeLanDevice } from './mmdvmDashboard'

export const HAMBOX_DATA_PATH = '/cgi-bin/luci/hambox/dashboard/data'

/** One entry of a list, as the device writes it; tests may leave members out or set them null. */
export type HamboxEntry = Record<string, unknown>

export class FakeHamboxDashboard extends FakeLanDevice {
  private lists: { lh_net: unknown; lh_rf: unknown } = { lh_net: [], lh_rf: [] }

  private constructor() {
    super((request, response) => {
      if (request.path !== HAMBOX_DATA_PATH) {
        response.writeHead(404, { 'content-type': 'text/plain' }).end('not found')
        return
      }
      response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ code: 0, ...this.lists }))
    })
  }

  static async start(): Promise<FakeHamboxDashboard> {
    const device = new FakeHamboxDashboard()
    await device.listen()
    return device
  }

  /** What the two lists hold from now on. */
  show(lists: { net?: unknown; rf?: unknown }): void {
    this.lists = { lh_net: lists.net ?? [], lh_rf: lists.rf ?? [] }
  }

  get dataReads(): number {
    return this.requestsTo(HAMBOX_DATA_PATH).length
  }
}

/** Epoch seconds, `secondsAgo` before now. */
export function stampAgo(secondsAgo: number): number {
  return Math.floor(Date.now() / 1000) - secondsAgo
}
