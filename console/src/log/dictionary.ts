// Every label the operator sees, in Chinese and English, looked up by text key.
import type { Bilingual, Language } from './types'

/** Monitor-source keys whose address-field labels the dictionary carries. */
export type SourceFieldKey = 'vornik' | 'mmdvm' | 'hambox' | 'bm' | 'ysf' | 'fcs' | 'dstar' | 'p25' | 'nxdn'

export type SourceFieldLabels = Record<SourceFieldKey, string>

const zh = {
  // frame
  appTitle: 'Corvane',
  recorded: '已记录',
  nextRecord: '当前序号',
  setRecordedTitle: '点击设置已记录条数',
  openManual: '打开使用说明书',
  switchLanguage: '切换语言',
  setRecordedCount: '设置已记录条数',
  recordedCount: '已记录多少条',
  close: '关闭',
  cancel: '取消',
  saveSetting: '保存设置',
  serialHint: '保存后，当前序号会自动从已记录条数的下一条开始；已有记录不会重新编号。',
  aboutTitle: '关于Corvane',
  aboutText1:
    'Corvane用于业余无线电台网活动记录，支持从 Vornik、MMDVM、HAMBOX、BM DMR 等监听源选取友台，快速登记呼号、QTH、设备、功率、模式和信号报告，并导出 Excel 与 ADIF 台网日志。',
  aboutText2:
    'Corvane 由业余无线电爱好者利用业余时间开发和维护。感谢每一位试用它的台网主控和友台提出的意见与建议。73！',
  githubProject: 'GitHub 项目',
  contactAuthor: '联系作者',
  footerAbout: '关于',
  footerCredit: 'Corvane · 为业余无线电台网主控而作',
  languageNotice: '已切换到中文界面。',

  // net header
  activityName: '台网活动名称',
  controlCallsign: '主控呼号',
  controlQth: '主控 QTH',
  controlDevice: '主控设备',
  controlAntenna: '主控天线',
  controlPower: '主控功率',
  controlQthPlaceholder: '广东 广州',
  controlDevicePlaceholder: 'MMDVM / 车台 / 手台',
  controlAntennaPlaceholder: 'GP / 车载 / 八木',
  controlPowerPlaceholder: 'L / 25W',
  newActivity: '新建',

  // entry form
  prefix: '前缀',
  number: '数字',
  callsignRequired: '呼号 *',
  clearPrefix: '清空前缀',
  clearCallsign: '清空呼号',
  deviceName: '使用设备名称',
  mode: '模式',
  power: '功率',
  signal: '信号报告',
  antenna: '天线',
  remarks: '备注',
  clearField: '清空',
  addRecord: '添加记录',
  qthPlaceholder: '广东 广州 OL63',
  devicePlaceholder: '如意通 6900DMR',
  antennaPlaceholder: '车载 / GP / 八木',
  remarksPlaceholder: '热点 / 直频 / 首次参加',

  // log table
  searchRecords: '搜索已记录呼号、QTH、设备、备注',
  clearSearch: '清空搜索',
  exportExcel: '导出 Excel',
  exportAdif: '导出 ADIF',
  selectAll: '全选',
  cancelSelect: '取消',
  deleteSelected: '删除选中',
  serial: '序号',
  callsign: '呼号',
  time: '时间',
  device: '设备',
  selected: '选',
  noRecords: '暂无记录',
  editRecord: '编辑记录',
  saveChanges: '保存修改',

  // save
  saveCurrent: '保存当前点名表格',
  saving: '保存中',
  save: '保存',
  autoSave: '自动保存',

  // Excel column dialog
  excelColumnsTitle: '选择此次导出的列',
  excelColumnsHint: '仅影响本次手动导出；自动保存仍会包含全部列。',
  exportNow: '导出',

  // monitor panel
  waitingConfirm: '备选区',
  waitingConfirmEmpty: '备选区为空',
  clearWaitingConfirm: '清空备选区',
  monitorSource: '监听源',
  mmdvmTimeslot: '时隙',
  mmdvmTimeslotAll: '全部',
  protocol: '协议',
  auto: '自动',
  refresh: '刷新',
  noRecentQso: '暂无最近通联',
  controlTx: '主控发射',
  transmitting: '正在发射！',
  waitingControl: '等待监听到主控呼号',
  sourcePending: '监听功能待开放',

  // shared callsign database
  sync: '同步',
  syncing: '同步中',
  register: '注册',
  profileEnabled: '已启用呼号数据库',
  profileDisabled: '启用呼号数据库',
  sharedProfileRegister: '共享呼号资料库注册',
  registrationCallsign: '注册呼号',
  cracCertificate: 'CRAC 操作证书号',
  registrationQth: '常用 QTH',
  registrationRepeater: '常用服务器',
  submitReview: '提交审核',
  wechatContact: '微信联系',
  importProfileKey: '导入验证密钥',
  exportProfileKey: '导出验证密钥',
  enableSync: '开启同步',
  registerHint:
    '提交后需等待作者在后台审核，通过后获得验证密钥文件。导入验证密钥后，即可开启共享呼号资料库同步。',
  repeaterPlaceholder: 'DMR TG组/反射器 / 本地中继 / Vornik服务器',

  // usage statistics
  anonymousTelemetry: '允许匿名使用统计',
  anonymousTelemetryNotice: '此统计仅用于改善软件体验',

  // live check-in list
  shareList: '分享名单',
  stopSharing: '停止分享',
  copyLink: '复制链接',
  shareLinkLabel: '名单链接',
} as const

/** A text key of the dictionary. */
export type TextKey = keyof typeof zh

export type TextTable = Record<TextKey, string>

const en: TextTable = {
  appTitle: 'Corvane',
  recorded: 'Logged',
  nextRecord: 'Current serial',
  setRecordedTitle: 'Set the number of logged records',
  openManual: 'Open user manual',
  switchLanguage: 'Switch language',
  setRecordedCount: 'Set Logged Count',
  recordedCount: 'Number already logged',
  close: 'Close',
  cancel: 'Cancel',
  saveSetting: 'Save Setting',
  serialHint:
    'After saving, the current serial automatically starts at the next number; existing records are not renumbered.',
  aboutTitle: 'About Corvane',
  aboutText1:
    'Corvane helps the OP record amateur radio check-ins. It can pick candidates from Vornik, MMDVM, HAMBOX and BM DMR, then export Excel and ADIF net logs.',
  aboutText2:
    'Corvane is written and looked after by radio amateurs in their spare time. Thanks to every net control operator and station who tried it and sent ideas. 73!',
  githubProject: 'GitHub',
  contactAuthor: 'Contact',
  footerAbout: 'About',
  footerCredit: 'Corvane · made for amateur radio net control',
  languageNotice: 'Switched to English interface.',

  activityName: 'Net Activity',
  controlCallsign: 'OP Call',
  controlQth: 'OP QTH',
  controlDevice: 'OP Rig',
  controlAntenna: 'OP Ant.',
  controlPower: 'OP Power',
  controlQthPlaceholder: 'Guangzhou, Guangdong',
  controlDevicePlaceholder: 'MMDVM / Mobile / HT',
  controlAntennaPlaceholder: 'GP / Mobile / Yagi',
  controlPowerPlaceholder: 'L / 25W',
  newActivity: 'New',

  prefix: 'Prefix',
  number: 'Number',
  callsignRequired: 'Callsign *',
  clearPrefix: 'Clear prefix',
  clearCallsign: 'Clear callsign',
  deviceName: 'Radio / Device',
  mode: 'Mode',
  power: 'Power',
  signal: 'Report',
  antenna: 'Antenna',
  remarks: 'Notes',
  clearField: 'Clear',
  addRecord: 'Add Record',
  qthPlaceholder: 'Guangzhou OL63',
  devicePlaceholder: 'Radio model',
  antennaPlaceholder: 'Mobile / GP / Yagi',
  remarksPlaceholder: 'Hotspot / Simplex / First check-in',

  searchRecords: 'Search callsign, QTH, device, notes',
  clearSearch: 'Clear search',
  exportExcel: 'Export Excel',
  exportAdif: 'Export ADIF',
  selectAll: 'Select All',
  cancelSelect: 'Cancel',
  deleteSelected: 'Delete selected',
  serial: 'No.',
  callsign: 'Callsign',
  time: 'Time',
  device: 'Device',
  selected: 'Sel.',
  noRecords: 'No records',
  editRecord: 'Edit Record',
  saveChanges: 'Save Changes',

  saveCurrent: 'Save current log',
  saving: 'Saving',
  save: 'Save',
  autoSave: 'Auto Save',

  excelColumnsTitle: 'Choose columns for this export',
  excelColumnsHint: 'Only this manual export is affected. Auto Save keeps every column.',
  exportNow: 'Export',

  waitingConfirm: 'Candidate Queue',
  waitingConfirmEmpty: 'Candidate queue is empty',
  clearWaitingConfirm: 'Clear candidate queue',
  monitorSource: 'Source',
  mmdvmTimeslot: 'Slot',
  mmdvmTimeslotAll: 'All',
  protocol: 'Protocol',
  auto: 'Auto',
  refresh: 'Refresh',
  noRecentQso: 'No recent QSOs',
  controlTx: 'OP TX',
  transmitting: 'Transmitting!',
  waitingControl: 'Waiting for OP callsign',
  sourcePending: 'Monitoring not available yet',

  sync: 'Sync',
  syncing: 'Syncing',
  register: 'Register',
  profileEnabled: 'Callsign DB enabled',
  profileDisabled: 'Enable callsign DB',
  sharedProfileRegister: 'Shared Callsign DB Registration',
  registrationCallsign: 'Registration Callsign',
  cracCertificate: 'CRAC Certificate No.',
  registrationQth: 'Common QTH',
  registrationRepeater: 'Common Server',
  submitReview: 'Submit',
  wechatContact: 'WeChat',
  importProfileKey: 'Import Key',
  exportProfileKey: 'Export Key',
  enableSync: 'Enable Sync',
  registerHint:
    'Submit for author review. After approval, import the verification key to enable shared callsign database sync.',
  repeaterPlaceholder: 'DMR TG / reflector / repeater / Vornik server',

  anonymousTelemetry: 'Allow anonymous usage statistics',
  // the notice is deliberately Chinese in both languages
  anonymousTelemetryNotice: '此统计仅用于改善软件体验',

  shareList: 'Share list',
  stopSharing: 'Stop sharing',
  copyLink: 'Copy link',
  shareLinkLabel: 'List link',
}

export const sourceFieldLabels: Record<Language, SourceFieldLabels> = {
  zh: {
    vornik: 'Vornik 地址',
    mmdvm: 'MMDVM 地址',
    hambox: 'HAMBOX 地址',
    bm: 'BM 通话组',
    ysf: 'YSF 反射器',
    fcs: 'FCS 反射器',
    dstar: 'D-Star / XLX 反射器',
    p25: 'P25 反射器',
    nxdn: 'NXDN 反射器',
  },
  en: {
    vornik: 'Vornik Host',
    mmdvm: 'MMDVM Host',
    hambox: 'HAMBOX Host',
    bm: 'BM Talkgroup',
    ysf: 'YSF Reflector',
    fcs: 'FCS Reflector',
    dstar: 'D-Star / XLX Reflector',
    p25: 'P25 Reflector',
    nxdn: 'NXDN Reflector',
  },
}

export type DictionaryTable = TextTable & { sourceFieldLabels: SourceFieldLabels }

/** The two tables, one per language, with the same keys. */
export const dictionary: Record<Language, DictionaryTable> = {
  zh: { ...zh, sourceFieldLabels: sourceFieldLabels.zh },
  en: { ...en, sourceFieldLabels: sourceFieldLabels.en },
}

/** Every text key, in the order of the Chinese table. */
export const textKeys: readonly TextKey[] = Object.keys(zh) as TextKey[]

function textOf(table: Partial<Record<string, unknown>> | undefined, key: string): string | undefined {
  if (table === undefined || !Object.prototype.hasOwnProperty.call(table, key)) return undefined
  const text = table[key]
  return typeof text === 'string' ? text : undefined
}

/**
 * The text of a key in the given language; the Chinese text when that language lacks it;
 * the key itself when neither has it. Tables are parameters so tests can leave gaps.
 */
export function translate(
  key: TextKey | (string & {}),
  language: Language,
  tables: Partial<Record<Language, Partial<Record<string, unknown>>>> = dictionary,
): string {
  return textOf(tables[language], key) ?? textOf(tables.zh, key) ?? key
}

/** The label of a monitor source's address field, or undefined for a source the dictionary does not know. */
export function sourceFieldLabel(value: string, language: Language): string | undefined {
  return textOf(sourceFieldLabels[language], value) ?? textOf(sourceFieldLabels.zh, value)
}

/** Chooses the text of a run-time message pair for the language of this moment. */
export function pick(pair: Bilingual, language: Language): string {
  return language === 'en' ? pair.en : pair.zh
}
