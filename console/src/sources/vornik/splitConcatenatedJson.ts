// The device may write several JSON objects back to back into one text frame ("{...}{...}").

const GLUE = '}{'

/**
 * The pieces of a frame, split at every "}{" with the braces given back to both sides. A frame
 * without "}{" is one piece. The split does not look inside strings, so a piece may fail to
 * parse; callers parse each piece on its own and skip the ones that do not.
 */
export function splitConcatenatedJson(text: string): string[] {
  const parts = text.split(GLUE)
  if (parts.length === 1) return [text]
  return parts.map((part, index) => {
    const head = index === 0 ? '' : '{'
    const tail = index === parts.length - 1 ? '' : '}'
    return head + part + tail
  })
}

/** The JSON objects of a frame; pieces that are not objects (or not JSON) are left out. */
export function parseFrameObjects(text: string): Record<string, unknown>[] {
  const objects: Record<string, unknown>[] = []
  for (const piece of splitConcatenatedJson(text)) {
    let parsed: unknown
    try {
      parsed = JSON.parse(piece)
    } catch {
      continue
    }
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) objects.push(parsed as Record<string, unknown>)
  }
  return objects
}
