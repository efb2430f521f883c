import { describe, expect, it } from 'vitest'
import { dictionary, pick, sourceFieldLabel, sourceFieldLabels, textKeys, translate } from './dictionary'

describe('dictionary tables', () => {
  it('holds the 107 text keys plus the source field labels, the same keys in both languages', () => {
    const zhKeys = Object.keys(dictionary.zh).sort()
    const enKeys = Object.keys(dictionary.en).sort()
    expect(enKeys).toEqual(zhKeys)
    expect(textKeys).toHaveLength(107)
    expect(zhKeys).toEqual([...textKeys, 'sourceFieldLabels'].sort())
  })

  it('has a non-empty text for every key in both languages', () => {
    for (const language of ['zh', 'en'] as const) {
      const empty = textKeys.filter((key) => dictionary[language][key].trim() === '')
      expect(empty, language).toEqual([])
    }
  })

  it.each([
    ['appTitle', 'Corvane', 'Corvane'],
    ['recorded', '已记录', 'Logged'],
    ['nextRecord', '当前序号', 'Current serial'],
    ['setRecordedCount', '设置已记录条数', 'Set Logged Count'],
    ['aboutTitle', '关于Corvane', 'About Corvane'],
    ['languageNotice', '已切换到中文界面。', 'Switched to English interface.'],
    ['controlAntenna', '主控天线', 'OP Ant.'],
    ['controlDevicePlaceholder', 'MMDVM / 车台 / 手台', 'MMDVM / Mobile / HT'],
    ['newActivity', '新建', 'New'],
    ['shareList', '分享名单', 'Share list'],
    ['stopSharing', '停止分享', 'Stop sharing'],
    ['callsignRequired', '呼号 *', 'Callsign *'],
    ['selected', '选', 'Sel.'],
    ['cancelSelect', '取消', 'Cancel'],
    ['exportNow', '导出', 'Export'],
    ['waitingConfirmEmpty', '备选区为空', 'Candidate queue is empty'],
    ['profileDisabled', '启用呼号数据库', 'Enable callsign DB'],
    ['anonymousTelemetryNotice', '此统计仅用于改善软件体验', '此统计仅用于改善软件体验'],
  ] as const)('%s reads "%s" / "%s"', (key, zhText, enText) => {
    expect(translate(key, 'zh')).toBe(zhText)
    expect(translate(key, 'en')).toBe(enText)
  })

  it.each([
    ['vornik', 'Vornik 地址', 'Vornik Host'],
    ['bm', 'BM 通话组', 'BM Talkgroup'],
    ['dstar', 'D-Star / XLX 反射器', 'D-Star / XLX Reflector'],
    ['nxdn', 'NXDN 反射器', 'NXDN Reflector'],
  ])('source field label of %s', (value, zhText, enText) => {
    expect(sourceFieldLabel(value, 'zh')).toBe(zhText)
    expect(sourceFieldLabel(value, 'en')).toBe(enText)
    expect(dictionary.en.sourceFieldLabels).toBe(sourceFieldLabels.en)
  })

  it('knows no label for a source outside the catalogue', () => {
    expect(sourceFieldLabel('aprs', 'en')).toBeUndefined()
    expect(sourceFieldLabel('toString', 'zh')).toBeUndefined()
  })
})

describe('translate fallbacks', () => {
  const tables = {
    zh: { both: '两者', onlyZh: '只有中文' },
    en: { both: 'both', onlyEn: 'only English' },
  }

  it.each([
    ['both', 'en', 'both'],
    ['both', 'zh', '两者'],
    ['onlyZh', 'en', '只有中文'],
    ['onlyEn', 'zh', 'onlyEn'],
    ['missing', 'en', 'missing'],
    ['missing', 'zh', 'missing'],
    ['constructor', 'en', 'constructor'],
  ] as const)('%s in %s gives %s', (key, language, expected) => {
    expect(translate(key, language, tables)).toBe(expected)
  })

  it('never returns the nested label table as a text', () => {
    expect(translate('sourceFieldLabels', 'en')).toBe('sourceFieldLabels')
  })
})

describe('pick', () => {
  it.each([
    ['zh', '已加入点名记录'],
    ['en', 'Record added.'],
  ] as const)('chooses the %s text of a pair', (language, expected) => {
    expect(pick({ zh: '已加入点名记录', en: 'Record added.' }, language)).toBe(expected)
  })
})
