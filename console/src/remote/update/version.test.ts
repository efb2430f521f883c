import { describe, expect, it } from 'vitest'
import { isNewerVersion, PROGRAM_VERSION } from './version'

describe('which version is newer', () => {
  it.each([
    ['1.4.10', '1.4.3', true],
    ['1.4.4', '1.4.3', true],
    ['1.5.0', '1.4.3', true],
    ['2.0.0', '1.99.99', true],
    ['1.10.0', '1.9.0', true],
    ['01.4.4', '1.4.3', true],
    ['100000000000000000001.0.0', '100000000000000000000.0.0', true],
    ['1.4.3', '1.4.3', false],
    ['1.4.2', '1.4.3', false],
    ['1.4.03', '1.4.3', false],
    ['1.3.99', '1.4.3', false],
    ['1.5', '1.4.3', false],
    ['v1.5.0', '1.4.3', false],
    ['1.5.0.1', '1.4.3', false],
    [' 1.5.0', '1.4.3', false],
    ['1.5.0-beta', '1.4.3', false],
    ['1.5.x', '1.4.3', false],
    ['', '1.4.3', false],
    ['1.5.0', 'v1.4.3', false],
  ])('%s newer than %s: %s', (candidate, current, newer) => {
    expect(isNewerVersion(candidate, current)).toBe(newer)
  })

  it('compares with the running program version by default', () => {
    expect(PROGRAM_VERSION).toBe('1.4.3')
    expect(isNewerVersion('1.4.10')).toBe(true)
    expect(isNewerVersion('1.4.3')).toBe(false)
  })
})
