// Text to the clipboard; false where the page may not write it (no secure context, refused).
export function copyToClipboard(nav: Navigator, text: string): Promise<boolean> {
  const clipboard = nav.clipboard as Clipboard | undefined
  if (clipboard === undefined || typeof clipboard.writeText !== 'function') return Promise.resolve(false)
  return clipboard.writeText(text).then(
    () => true,
    () => false,
  )
}
