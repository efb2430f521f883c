import { describe, expect, it } from 'vitest'
import { isGridLocator, locatorFromPosition } from './gridLocator'

describe('recognising a grid locator', () => {
  it.each([
    'FN31',
    'fn31',
    'FN31pr',
    'fn31pr',
    'FN31PR21',
    ' JJ00aa00 ',
    'AA00',
    'RR99XX99',
    // the letter pair and the digit pair are independent
    'FN3121',
  ])('%j is a locator', (text) => {
    expect(isGridLocator(text)).toBe(true)
  })

  it.each([
    '',
    'FN3',
    'SN31',
    'FS31',
    'FN31PY',
    'FN31YA',
    'FN31P',
    'FN31PR2',
    'FN31PR211',
    'FN 31',
    'F131',
    'FN31PR2A',
    'Paris',
  ])('%j is not a locator', (text) => {
    expect(isGridLocator(text)).toBe(false)
  })
})

describe('the locator of a position', () => {
  // Expected values worked out by hand from the Maidenhead definition.
  it.each([
    // corners of the grid
    [{ latitude: -90, longitude: -180 }, 'AA00AA00'],
    [{ latitude: 90, longitude: 180 }, 'RR99XX99'],
    [{ latitude: -90, longitude: 180 }, 'RA90XA90'],
    [{ latitude: 90, longitude: -180 }, 'AR09AX09'],
    [{ latitude: 0, longitude: 0 }, 'JJ00AA00'],
    // on the edges of fields, squares and subsquares: the upper square begins there
    [{ latitude: -80, longitude: -160 }, 'BB00AA00'],
    [{ latitude: 1, longitude: 2 }, 'JJ11AA00'],
    [{ latitude: 0.5, longitude: 1 }, 'JJ00MM00'],
    // just inside the top edges
    [{ latitude: 89.99, longitude: 179.99 }, 'RR99XX87'],
    // places
    [{ latitude: -33.87, longitude: 151.21 }, 'QF56OD51'],
    [{ latitude: 41.714775, longitude: -72.72726 }, 'FN31PR21'],
  ])('%j gives %s', (position, expected) => {
    expect(locatorFromPosition(position)).toBe(expected)
  })

  it.each([
    [{ lat: -33.87, lon: 151.21 }],
    [{ lat: -33.87, lng: 151.21 }],
    [{ latitude: -33.87, lat: 0, longitude: 151.21, lon: 0, lng: 0 }],
    [{ latitude: null, lat: -33.87, longitude: undefined, lon: 151.21 }],
  ])('reads the position members of %j', (position) => {
    expect(locatorFromPosition(position)).toBe('QF56OD51')
  })

  it.each([
    [{ latitude: 90.000001, longitude: 0 }],
    [{ latitude: -90.5, longitude: 0 }],
    [{ latitude: 0, longitude: 180.000001 }],
    [{ latitude: 0, longitude: -181 }],
    [{ latitude: Number.NaN, longitude: 0 }],
    [{ latitude: 0, longitude: Number.POSITIVE_INFINITY }],
    [{ latitude: '41.7', longitude: '-72.7' }],
    [{ latitude: 41.7 }],
    [{ longitude: -72.7 }],
    [{ lat: 41.7, long: -72.7 }],
    [{}],
    [null],
    ['FN31'],
    [42],
  ])('%j gives no locator', (position) => {
    expect(locatorFromPosition(position)).toBe('')
  })
})
