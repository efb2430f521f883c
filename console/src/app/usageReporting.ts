// The one place features report usage events through. Callers never wait and never see a failure;
// until the console has started its reporter (after the permission is read) reports go nowhere.

export interface UsageReporter {
  report(event: string, extras?: Record<string, unknown>): void
}

let reporter: UsageReporter | null = null

/** Reports a usage event when reporting is on; never throws, never blocks. */
export function reportUsage(event: string, extras?: Record<string, unknown>): void {
  if (reporter === null) return
  try {
    reporter.report(event, extras)
  } catch {
    // usage statistics must never disturb the operator's action
  }
}

/** Sets (or, with null, removes) the reporter that `reportUsage` hands events to. */
export function setUsageReporter(next: UsageReporter | null): void {
  reporter = next
}
