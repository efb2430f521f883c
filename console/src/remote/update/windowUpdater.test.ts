import { describe, expect, it } from 'vitest'
import { BadUpdaterReply, readCheckReply, readProgressEvent, readStartedReply } from './windowUpdater'

const UPDATE = { handle: 'h1', currentVersion: '1.4.3', version: '1.5.0', date: '2025-03-01', notes: 'Fixes', installable: true, reason: '' }

describe("the updater's check reply", () => {
  it('reads no update and an installable update', () => {
    expect(readCheckReply(null)).toBeNull()
    expect(readCheckReply(UPDATE)).toEqual(UPDATE)
  })

  it.each([
    [{ ...UPDATE, installable: false, reason: 'system-install' }, false, 'system-install'],
    // a system install is never installable, whatever the flag says
    [{ ...UPDATE, installable: true, reason: 'system-install' }, false, 'system-install'],
    [{ ...UPDATE, installable: 'yes' }, false, ''],
    [{ ...UPDATE, reason: 'something-else' }, true, ''],
  ])('reads whether it can be installed: %j', (reply, installable, reason) => {
    expect(readCheckReply(reply)).toMatchObject({ installable, reason })
  })

  it.each([undefined, 'none', [UPDATE], { ...UPDATE, handle: '' }, { ...UPDATE, handle: 3 }, { ...UPDATE, version: undefined }])(
    'refuses a reply it cannot use: %j',
    (reply) => {
      expect(() => readCheckReply(reply)).toThrow(BadUpdaterReply)
    },
  )
})

describe('progress events', () => {
  it.each([
    [{ event: 'start', contentLength: 3670016 }, { event: 'start', contentLength: 3670016 }],
    [{ event: 'start', contentLength: null }, { event: 'start', contentLength: null }],
    [{ event: 'start' }, { event: 'start', contentLength: null }],
    [{ event: 'progress', chunkLength: 65536 }, { event: 'progress', chunkLength: 65536 }],
    [{ event: 'finish' }, { event: 'finish' }],
    [{ event: 'progress', chunkLength: -1 }, null],
    [{ event: 'progress', chunkLength: '12' }, null],
    [{ event: 'done' }, null],
    ['finish', null],
  ])('%j reads as %j', (payload, event) => {
    expect(readProgressEvent(payload)).toEqual(event)
  })
})

describe("the started command's reply", () => {
  it.each([
    [{ rolledBack: { version: '1.4.4', previousVersion: '1.4.3' }, trial: 'none' }, { version: '1.4.4', previousVersion: '1.4.3' }],
    [{ rolledBack: null, trial: 'confirmed' }, null],
    [{ rolledBack: { version: '1.4.4' } }, null],
    [{ rolledBack: { version: '', previousVersion: '1.4.3' } }, null],
    [{ rolledBack: { version: 144, previousVersion: '1.4.3' } }, null],
    [{ rolledBack: ['1.4.4', '1.4.3'] }, null],
    [null, null],
    ['rolled back', null],
  ])('%j reads as %j', (reply, expected) => {
    expect(readStartedReply(reply)).toEqual(expected)
  })
})
