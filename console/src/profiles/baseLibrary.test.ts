import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { generateSyntheticLibrary, syntheticLibraryText } from '../../../scripts/gen-synthetic-library'
import { fetchBaseLibrary, readBaseLibraryReply } from './baseLibrary'

const LIBRARY_MEMBERS = ['generatedAt', 'sourceStats', 'quality', 'count', 'profiles']
const PROFILE_MEMBERS = ['callsign', 'qth', 'device', 'power', 'mode', 'signal', 'remarks', 'lastCheckinAt', 'updatedAt', 'history']

describe('reading a base library reply', () => {
  it.each([
    [404, 'HTTP 404'],
    [500, 'HTTP 500'],
    [304, 'HTTP 304'],
  ])('fails on status %i with the status in the text', (status, tail) => {
    expect(readBaseLibraryReply({ status, text: '{"profiles":[]}' })).toEqual({
      ok: false,
      message: { zh: `本地基础库加载失败：${tail}`, en: `Local base library failed: ${tail}` },
    })
  })

  it('fails with the reader\'s own text on a body that is not JSON', () => {
    const result = readBaseLibraryReply({ status: 200, text: '<html>' })
    expect(result.ok).toBe(false)
    if (!result.ok) {
      expect(result.message.zh).toBe(result.message.en)
      expect(result.message.en).toMatch(/JSON|token|Unexpected/i)
    }
  })

  it.each([
    ['{"profiles": [{"callsign": "BA1AA"}, 3]}', 2],
    ['{"profiles": {"callsign": "BA1AA"}}', 0],
    ['{}', 0],
    ['null', 0],
    ['[1, 2]', 0],
  ])('takes the profiles list of %s (%i items)', (text, count) => {
    const result = readBaseLibraryReply({ status: 200, text })
    expect(result.ok && result.profiles.length).toBe(count)
  })

  it('reports a failed fetch with its own text', async () => {
    const result = await fetchBaseLibrary(async () => {
      throw new TypeError('Failed to fetch')
    })
    expect(result).toEqual({ ok: false, message: { zh: 'Failed to fetch', en: 'Failed to fetch' } })
  })
})

describe('the library we ship', () => {
  it('is an empty library in the library file layout', () => {
    const path = fileURLToPath(new URL('../../public/data/profiles/base-profiles.json', import.meta.url))
    const text = readFileSync(path, 'utf8')
    const doc = JSON.parse(text)
    expect(Object.keys(doc)).toEqual(LIBRARY_MEMBERS)
    expect(doc).toMatchObject({ count: 0, profiles: [], sourceStats: [] })
    expect(Number.isNaN(Date.parse(doc.generatedAt))).toBe(false)
    expect(readBaseLibraryReply({ status: 200, text })).toEqual({ ok: true, profiles: [] })
  })
})

describe('the synthetic library', () => {
  const library = generateSyntheticLibrary()

  it('is the same text for the same seed and another for another seed', () => {
    const small = syntheticLibraryText(300)
    expect(syntheticLibraryText(300)).toBe(small)
    expect(syntheticLibraryText(300, 7)).not.toBe(small)
  })

  it('has the file layout, 13,564 Chinese callsigns in ascending order and no duplicates', () => {
    expect(Object.keys(library)).toEqual(LIBRARY_MEMBERS)
    expect(library.count).toBe(13_564)
    expect(library.profiles).toHaveLength(13_564)
    const callsigns = library.profiles.map((p) => p.callsign)
    expect(callsigns.every((c) => /^B[A-Z]\d[A-Z]{2,3}$/.test(c))).toBe(true)
    expect(callsigns.every((c, i) => i === 0 || (callsigns[i - 1] as string) < c)).toBe(true)
  })

  it('looks like the delivered library: every QTH set, sparse devices and powers, reports, histories led by the value', () => {
    const n = library.profiles.length
    expect(library.profiles.every((p) => Object.keys(p).join() === PROFILE_MEMBERS.join())).toBe(true)
    expect(library.profiles.every((p) => p.qth !== '' && p.remarks === '')).toBe(true)
    expect(library.quality.fieldCoverage.device / n).toBeLessThan(0.1)
    expect(library.quality.fieldCoverage.power / n).toBeLessThan(0.1)
    expect(library.quality.fieldCoverage.qth).toBe(n)
    // One assertion over all 13,564 profiles: an expect per value takes seconds on a busy machine.
    const wrong: string[] = []
    for (const p of library.profiles) {
      for (const field of ['qth', 'device', 'power', 'mode', 'signal'] as const) {
        const list = p.history[field]
        const led = list.length > 0 ? list[0] === p[field] : p[field] === ''
        if (!led) wrong.push(`${p.callsign} ${field}: ${JSON.stringify(p[field])} / ${JSON.stringify(list)}`)
      }
      if (p.signal !== '' && !/^RX \d\d \/ TX \d\d$/.test(p.signal)) wrong.push(`${p.callsign} signal: ${p.signal}`)
      if (p.lastCheckinAt !== '' && !/^\d{4}年\d\d月\d\d日 \d\d:\d\d:\d\d$/.test(p.lastCheckinAt))
        wrong.push(`${p.callsign} lastCheckinAt: ${p.lastCheckinAt}`)
    }
    expect(wrong).toEqual([])
  })
})
