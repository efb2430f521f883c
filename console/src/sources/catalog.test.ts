import { describe, expect, it } from 'vitest'
import { catalogEntry, clearAddressName, isSourceValue, refreshTooltip, SOURCE_CATALOG, sourceFieldLabelOf, sourceLabelDisplay } from './catalog'

describe('source catalogue', () => {
  it('lists the sources in the order of the selector', () => {
    expect(SOURCE_CATALOG.map((e) => e.value)).toEqual(['vornik', 'mmdvm', 'hambox', 'bm', 'ysf', 'dstar', 'p25', 'nxdn', 'fcs'])
  })

  it.each([['nope'], [''], [undefined], [42], ['VORNIK']])('looks %j up as Vornik', (value) => {
    expect(isSourceValue(value)).toBe(false)
    expect(catalogEntry(value).value).toBe('vornik')
  })

  it.each([
    ['vornik', 'zh', 'Vornik 地址'],
    ['bm', 'en', 'BM Talkgroup'],
    ['dstar', 'en', 'D-Star / XLX Reflector'],
    ['fcs', 'zh', 'FCS 反射器'],
    ['unknown', 'en', 'Vornik Host'],
  ] as const)('field label of %s in %s is %j', (value, language, label) => {
    expect(sourceFieldLabelOf(value, language)).toBe(label)
  })
})

describe('source labels as shown', () => {
  it.each([
    ['最近通联', 'Recent QSO'],
    ['正在通联', 'On Air'],
    ['最近发言', 'Recent Talk'],
    ['正在发言', 'Speaking'],
    ['BM最近通联', 'BM Recent QSO'],
    ['BM实时', 'BM Live'],
    ['BM网络', 'BM Network'],
    ['HAMBOX 实时', 'HAMBOX Live'],
    ['MMDVM 实时 实时', 'MMDVM Live 实时'],
    ['YSF', 'YSF'],
  ])('%j is %j in English', (label, english) => {
    expect(sourceLabelDisplay(label, 'en')).toBe(english)
  })

  it('shows every label as stored in Chinese', () => {
    expect(sourceLabelDisplay('HAMBOX 实时', 'zh')).toBe('HAMBOX 实时')
  })
})

describe('refresh tooltip and clear-button names', () => {
  it.each([
    ['mmdvm', 'zh', '刷新 MMDVM Last Heard'],
    ['hambox', 'en', 'Refresh HAMBOX Last Heard'],
    ['bm', 'en', 'Refresh BrandMeister Last Heard'],
    ['ysf', 'zh', '准备接入 YSF 网络监听'],
    ['dstar', 'en', 'Preparing D-Star / XLX Reflector network monitoring'],
    ['vornik', 'en', 'Refresh Vornik candidates'],
    ['p25', 'zh', '刷新 Vornik 候选'],
  ] as const)('%s in %s: %j', (value, language, text) => {
    expect(refreshTooltip(value, language)).toBe(text)
  })

  it.each([
    ['mmdvm', 'MMDVM'],
    ['hambox', 'HAMBOX'],
    ['bm', 'BM TG'],
    ['vornik', 'Vornik'],
  ])('%s is cleared as %j', (value, name) => {
    expect(clearAddressName(value)).toBe(name)
  })
})
