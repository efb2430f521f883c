import { describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'
import { displayVersion } from '../../log/shell/product'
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
    const [major, minor, patch] = PROGRAM_VERSION.split('.').map(Number) as [number, number, number]
    expect(isNewerVersion(`${major}.${minor}.${patch + 1}`)).toBe(true)
    expect(isNewerVersion(`${major}.${minor + 1}.0`)).toBe(true)
    expect(isNewerVersion(PROGRAM_VERSION)).toBe(false)
    expect(isNewerVersion('0.0.1')).toBe(false)
  })

  it('is the version the host is built with, so the window and the console never disagree', () => {
    const cmake = readFileSync(new URL('../../../../CMakeLists.txt', import.meta.url), 'utf8')
    const built = /project\(corvane VERSION (\d+\.\d+\.\d+)/.exec(cmake)?.[1]
    expect(built).toBeDefined()
    expect(PROGRAM_VERSION).toBe(built)
  })

  it.each([
    ['1.4.3', 'V1.04.03'],
    ['1.10.0', 'V1.10.00'],
    ['2.0.123', 'V2.00.123'],
    ['1.5', '1.5'],
    ['1.5.0-beta', '1.5.0-beta'],
  ])('%s is shown as %s', (version, shown) => {
    expect(displayVersion(version)).toBe(shown)
  })
})
