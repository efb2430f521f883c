// Test-only: an ADI reader that follows the ADIF rules to the letter. A file whose first character
// is "<" has no header, so whatever comes before the first <EOR> (header fields and <EOH> too) is
// the first contact. Lengths count code points, as the file writes them.

export interface StrictAdi {
  /** Null when the file starts with "<". */
  header: { text: string; fields: Record<string, string> } | null
  records: Record<string, string>[]
}

interface Tag {
  name: string
  value: string | null
  next: number
}

function readTag(chars: string[], from: number): Tag | null {
  let open = from
  while (open < chars.length && chars[open] !== '<') open++
  if (open >= chars.length) return null
  let close = open + 1
  while (close < chars.length && chars[close] !== '>') close++
  if (close >= chars.length) throw new Error(`unclosed tag at ${open}`)
  const parts = chars.slice(open + 1, close).join('').split(':')
  const name = (parts[0] ?? '').toLowerCase()
  if (parts.length < 2) return { name, value: null, next: close + 1 }
  const length = Number(parts[1])
  if (!Number.isInteger(length) || length < 0) throw new Error(`bad length in <${parts.join(':')}>`)
  const value = chars.slice(close + 1, close + 1 + length).join('')
  return { name, value, next: close + 1 + length }
}

export function readAdiStrict(text: string): StrictAdi {
  const chars = Array.from(text)
  let at = 0
  let header: StrictAdi['header'] = null
  if (chars[0] !== '<') {
    let first = 0
    while (first < chars.length && chars[first] !== '<') first++
    const fields: Record<string, string> = {}
    at = first
    for (;;) {
      const tag = readTag(chars, at)
      if (tag === null) throw new Error('header without <EOH>')
      at = tag.next
      if (tag.name === 'eoh') break
      if (tag.value !== null) fields[tag.name] = tag.value
    }
    header = { text: chars.slice(0, first).join('').trim(), fields }
  }
  const records: Record<string, string>[] = []
  let current: Record<string, string> = {}
  for (;;) {
    const tag = readTag(chars, at)
    if (tag === null) break
    at = tag.next
    if (tag.name === 'eor') {
      records.push(current)
      current = {}
    } else {
      // without a header, a tag without a value (<EOH>) is just one more tag of the contact
      current[tag.name] = tag.value ?? ''
    }
  }
  return { header, records }
}
