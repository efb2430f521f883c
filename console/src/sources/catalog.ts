// The fixed table of monitor sources, in the order of the source selector, and the texts the source
// panel derives from it.
import { pick, sourceFieldLabel } from '../log/dictionary'
import type { Bilingual, Language } from '../log/types'
import type { SourceCatalogEntry, SourceValue } from './types'

export const SOURCE_CATALOG: readonly SourceCatalogEntry[] = [
  { value: 'vornik', label: 'Vornik', fieldLabel: 'Vornik 地址', placeholder: '192.168.40.3', addressKind: 'vornik' },
  { value: 'mmdvm', label: 'MMDVM', fieldLabel: 'MMDVM 地址', placeholder: '192.168.31.119', addressKind: 'mmdvm' },
  { value: 'hambox', label: 'HAMBOX', fieldLabel: 'HAMBOX 地址', placeholder: '192.168.31.120', addressKind: 'hambox' },
  { value: 'bm', label: 'BM DMR', fieldLabel: 'BM 通话组', placeholder: '46001', addressKind: 'bm' },
  { value: 'ysf', label: 'YSF', fieldLabel: 'YSF 反射器', placeholder: '选择 YSF Reflector', addressKind: 'network' },
  {
    value: 'dstar',
    label: 'D-Star / XLX',
    fieldLabel: 'D-Star / XLX 反射器',
    placeholder: '选择 D-Star / XLX 反射器模块',
    addressKind: 'network',
  },
  { value: 'p25', label: 'P25', fieldLabel: 'P25 反射器', placeholder: '监听功能待开发', addressKind: 'placeholder' },
  { value: 'nxdn', label: 'NXDN', fieldLabel: 'NXDN 反射器', placeholder: '监听功能待开发', addressKind: 'placeholder' },
  { value: 'fcs', label: 'FCS', fieldLabel: 'FCS 反射器', placeholder: '监听功能待开发', addressKind: 'placeholder' },
]

const byValue = new Map<string, SourceCatalogEntry>(SOURCE_CATALOG.map((entry) => [entry.value, entry]))
const VORNIK = byValue.get('vornik') as SourceCatalogEntry

export function isSourceValue(value: unknown): value is SourceValue {
  return typeof value === 'string' && byValue.has(value)
}

/** The entry of a source; anything the table does not hold is looked up as Vornik. */
export function catalogEntry(value: unknown): SourceCatalogEntry {
  return (typeof value === 'string' ? byValue.get(value) : undefined) ?? VORNIK
}

/** The address field's label (also the selector option's text) in the given language. */
export function sourceFieldLabelOf(value: unknown, language: Language): string {
  const entry = catalogEntry(value)
  return sourceFieldLabel(entry.value, language) ?? entry.fieldLabel
}

const ENGLISH_SOURCE_LABELS: Readonly<Record<string, string>> = {
  最近通联: 'Recent QSO',
  正在通联: 'On Air',
  最近发言: 'Recent Talk',
  正在发言: 'Speaking',
  BM最近通联: 'BM Recent QSO',
  BM实时: 'BM Live',
  BM网络: 'BM Network',
  'HAMBOX 实时': 'HAMBOX Live',
}

/** A candidate's source label as shown: stored in Chinese, translated only for English. */
export function sourceLabelDisplay(label: string, language: Language): string {
  if (language !== 'en') return label
  return Object.prototype.hasOwnProperty.call(ENGLISH_SOURCE_LABELS, label)
    ? (ENGLISH_SOURCE_LABELS[label] as string)
    : label.replace('实时', 'Live')
}

export const PLACEHOLDER_STATUS: Bilingual = { zh: '监听功能待开发', en: 'Monitoring is under development' }
export const SOURCE_PENDING: Bilingual = { zh: '监听功能待开放', en: 'Monitoring not available yet' }
export const DEFAULT_HEADING: Bilingual = { zh: '当前中继/服务器', en: 'Current Repeater / Server' }
export const NOT_CONNECTED: Bilingual = { zh: '未连接', en: 'Not connected' }

/** The Refresh button's tooltip for a source. */
export function refreshTooltip(value: unknown, language: Language): string {
  const entry = catalogEntry(value)
  switch (entry.addressKind) {
    case 'mmdvm':
      return pick({ zh: '刷新 MMDVM Last Heard', en: 'Refresh MMDVM Last Heard' }, language)
    case 'hambox':
      return pick({ zh: '刷新 HAMBOX Last Heard', en: 'Refresh HAMBOX Last Heard' }, language)
    case 'bm':
      return pick({ zh: '刷新 BrandMeister Last Heard', en: 'Refresh BrandMeister Last Heard' }, language)
    case 'network':
      return language === 'en'
        ? `Preparing ${sourceFieldLabelOf(entry.value, 'en')} network monitoring`
        : `准备接入 ${entry.label} 网络监听`
    default:
      return pick({ zh: '刷新 Vornik 候选', en: 'Refresh Vornik candidates' }, language)
  }
}

/** The clear button's tooltip of the address field: the `clearField` text, a blank and the field's name. */
export function clearAddressName(value: unknown): string {
  switch (catalogEntry(value).addressKind) {
    case 'mmdvm':
      return 'MMDVM'
    case 'hambox':
      return 'HAMBOX'
    case 'bm':
      return 'BM TG'
    case 'vornik':
      return 'Vornik'
    default:
      return ''
  }
}
