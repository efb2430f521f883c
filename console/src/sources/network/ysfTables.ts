// The YSF reflectors built into the console: the verified ones (the only ones offered, each with a
// dashboard the remote service knows how to read) and a fallback directory for when the public one
// cannot be read.
//
// These rows are our own: the reflector numbers of the verified four are fixed, but every name,
// description, host, port and dashboard address here was written by us as a stand-in. The hosts use
// the reserved ".example" domain so that nothing real is reached by mistake; replace them with the
// reflectors' published addresses before a release relies on them.

export interface YsfTableRow {
  number: string
  name: string
  description: string
  host: string
  port: string
  dmr2ysf: string
  dashboardUrl: string
}

export const VERIFIED_YSF_ROWS: readonly YsfTableRow[] = [
  {
    number: '18829',
    name: 'CN-Link',
    description: 'China YSF Link',
    host: 'ysf18829.cn-link.example',
    port: '42000',
    dmr2ysf: '',
    dashboardUrl: 'http://ysf18829.cn-link.example/',
  },
  {
    number: '46004',
    name: 'CN-Beijing',
    description: 'Beijing Amateur Radio',
    host: 'ysf46004.bj-ham.example',
    port: '42000',
    dmr2ysf: '',
    dashboardUrl: 'http://ysf46004.bj-ham.example/',
  },
  {
    number: '46008',
    name: 'CN-Shanghai',
    description: 'Shanghai YSF',
    host: 'ysf46008.sh-ham.example',
    port: '42000',
    dmr2ysf: '',
    dashboardUrl: 'http://ysf46008.sh-ham.example/',
  },
  {
    number: '46059',
    name: 'CN-Guangdong',
    description: 'Guangdong C4FM Net',
    host: 'ysf46059.gd-ham.example',
    port: '42000',
    dmr2ysf: '',
    dashboardUrl: 'http://ysf46059.gd-ham.example/',
  },
]

/** The dashboards the reader asks for, by reflector id: these win over a directory's address. */
export const VERIFIED_YSF_DASHBOARDS: ReadonlyMap<string, string> = new Map(
  VERIFIED_YSF_ROWS.map((row) => [`YSF-${row.number}`, row.dashboardUrl]),
)

export const FALLBACK_YSF_ROWS: readonly YsfTableRow[] = [
  { number: '18829', name: 'CN-Link', description: 'China YSF Link', host: 'ysf18829.cn-link.example', port: '42000', dmr2ysf: '', dashboardUrl: '' },
  { number: '46001', name: 'CN-China-01', description: 'China National', host: 'ysf46001.cn-ham.example', port: '42000', dmr2ysf: '46001', dashboardUrl: '' },
  { number: '46004', name: 'CN-Beijing', description: 'Beijing Amateur Radio', host: 'ysf46004.bj-ham.example', port: '42000', dmr2ysf: '', dashboardUrl: '' },
  { number: '46008', name: 'CN-Shanghai', description: 'Shanghai YSF', host: 'ysf46008.sh-ham.example', port: '42000', dmr2ysf: '', dashboardUrl: '' },
  { number: '46020', name: 'CN-Sichuan', description: 'Sichuan C4FM', host: 'ysf46020.sc-ham.example', port: '42000', dmr2ysf: '', dashboardUrl: '' },
  { number: '46033', name: 'CN-Zhejiang', description: 'Zhejiang YSF', host: 'ysf46033.zj-ham.example', port: '42000', dmr2ysf: '', dashboardUrl: '' },
  { number: '46059', name: 'CN-Guangdong', description: 'Guangdong C4FM Net', host: 'ysf46059.gd-ham.example', port: '42000', dmr2ysf: '', dashboardUrl: '' },
  { number: '46073', name: 'CN-Jiangsu', description: 'Jiangsu YSF', host: 'ysf46073.js-ham.example', port: '42000', dmr2ysf: '', dashboardUrl: '' },
]
