import { describe, expect, it } from 'vitest'
import { createPacedPost } from './pacedPost'
import type { StoredMessage } from './storedProfilesLoad'

const piece = (n: number): StoredMessage => ({ kind: 'piece', callsigns: [`BA${n}AA`], bases: [`BA${n}AA`], lines: '{}' })
const glimpse: StoredMessage = { kind: 'glimpse', callsigns: ['BG7XYZ'], bases: ['BG7XYZ'], lines: '{}' }
const end: StoredMessage = { kind: 'end', ok: true, library: { kind: 'failed', message: { zh: '无', en: 'none' } } }
const label = (m: StoredMessage): string => (m.kind === 'piece' || m.kind === 'glimpse' ? `${m.kind}:${m.callsigns[0]}` : m.kind)

function paced(window: number) {
  const sent: string[] = []
  return { sent, post: createPacedPost((m) => sent.push(label(m)), window) }
}

describe('pieces paced to the page', () => {
  it('sends pieces only while fewer than the window are untaken, and the rest in order as they are taken', () => {
    const { sent, post } = paced(2)
    for (let n = 1; n <= 5; n++) post.post(piece(n))
    post.post(end)
    expect(sent).toEqual(['piece:BA1AA', 'piece:BA2AA'])
    post.took()
    expect(sent).toEqual(['piece:BA1AA', 'piece:BA2AA', 'piece:BA3AA'])
    post.took()
    post.took()
    post.took()
    expect(sent).toEqual(['piece:BA1AA', 'piece:BA2AA', 'piece:BA3AA', 'piece:BA4AA', 'piece:BA5AA', 'end'])
    // a stray acknowledgement sends nothing twice
    post.took()
    expect(sent).toHaveLength(6)
  })

  it('lets a glimpse pass waiting pieces, but never a waiting restart', () => {
    const { sent, post } = paced(1)
    post.post(piece(1))
    post.post(piece(2))
    post.post(glimpse)
    expect(sent).toEqual(['piece:BA1AA', 'glimpse:BG7XYZ'])
    post.post({ kind: 'restart' })
    post.post(glimpse)
    expect(sent).toEqual(['piece:BA1AA', 'glimpse:BG7XYZ'])
    post.took()
    expect(sent).toEqual(['piece:BA1AA', 'glimpse:BG7XYZ', 'piece:BA2AA', 'restart', 'glimpse:BG7XYZ'])
  })

  it('sends parts other than pieces at once when nothing waits', () => {
    const { sent, post } = paced(1)
    post.post({ kind: 'unreadable', text: 'x' })
    post.post(end)
    expect(sent).toEqual(['unreadable', 'end'])
  })
})
