// A YSFReflector-style dashboard page on 127.0.0.1:80, as a reflector publishes it: a last-heard
// table with times in UTC. Its rows are set by the test and counted as they are read.
import http from 'node:http'
import type { AddressInfo } from 'node:net'

export interface HeardRow {
  callsign: string
  /** When it was heard; written as the dashboard does, "YYYY-MM-DD HH:MM:SS" in UTC. */
  at: Date
  target?: string
  gateway?: string
}

const utcText = (d: Date) => d.toISOString().slice(0, 19).replace('T', ' ')
const escape = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

export function ysfReflectorPage(name: string, rows: readonly HeardRow[]): string {
  const body = rows
    .map((r) => `<tr><td>${utcText(r.at)}</td><td><a href="https://www.qrz.com/db/${escape(r.callsign)}">${escape(r.callsign)}</a></td>` +
      `<td>${escape(r.target ?? 'ALL')}</td><td>${escape(r.gateway ?? '')}</td></tr>`)
    .join('\n')
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>YSFReflector-Dashboard</title></head><body>
<h1><small>YSFReflector-Dashboard for Reflector</small> ${escape(name)}</h1>
<div class="panel-heading">Last Heard List of today's ${rows.length} callsigns.</div>
<table id="lh"><thead><tr><th>Time (UTC)</th><th>Callsign</th><th>Target</th><th>Gateway</th></tr></thead>
<tbody>
${body}
</tbody></table></body></html>`
}

export class FakeReflectorDashboard {
  rows: HeardRow[] = []
  reads = 0

  private constructor(private readonly server: http.Server, readonly name: string) {}

  static async start(name: string, port = 80): Promise<FakeReflectorDashboard> {
    let dashboard: FakeReflectorDashboard | null = null
    const server = http.createServer((req, res) => {
      if (!dashboard) return res.destroy()
      dashboard.reads += 1
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
      res.end(ysfReflectorPage(dashboard.name, dashboard.rows))
    })
    dashboard = new FakeReflectorDashboard(server, name)
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject)
      server.listen(port, '127.0.0.1', () => resolve())
    })
    if ((server.address() as AddressInfo).port !== port) throw new Error('dashboard did not bind its port')
    return dashboard
  }

  stop(): Promise<void> {
    return new Promise((resolve) => this.server.close(() => resolve()))
  }
}
