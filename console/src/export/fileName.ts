// File names of the exported logs, made from the activity name.

const FALLBACK_BASE = 'Corvane记录'
const MAX_BASE_CHARS = 40

/** The activity name as the exports write it: the default name stands in for an empty one. */
export function exportTitle(activityName: string, defaultName: string): string {
  return activityName.trim() === '' ? defaultName : activityName
}

/**
 * What a file name is made from: the activity name as typed, the default name only when it is
 * empty. A name of blanks is not empty here; cleaned, it leaves nothing, so the file is called
 * "Corvane记录" rather than after the default name.
 */
export function fileNameSource(activityName: string, defaultName: string): string {
  return activityName === '' ? defaultName : activityName
}

/** Characters that no file system takes, and white space, are dropped; the rest is cut to 40 characters. */
export function exportBaseName(title: string): string {
  const cleaned = title.replace(/[\\/:*?"<>|\s]+/gu, '')
  // Cut by code points so that a character outside the BMP is never split in half.
  const base = Array.from(cleaned).slice(0, MAX_BASE_CHARS).join('')
  return base === '' ? FALLBACK_BASE : base
}

export function workbookFileName(title: string): string {
  return `${exportBaseName(title)}.xlsx`
}

export function adifFileName(title: string): string {
  return `${exportBaseName(title)}.adi`
}
