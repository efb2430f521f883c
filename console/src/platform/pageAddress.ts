// The page's own address: read it, and replace it without reloading or adding a history entry.

export interface PageAddress {
  readonly href: string
  replace(href: string): void
}

export function browserPageAddress(): PageAddress {
  return {
    get href() {
      return window.location.href
    },
    replace(href) {
      window.history.replaceState(window.history.state, '', href)
    },
  }
}
