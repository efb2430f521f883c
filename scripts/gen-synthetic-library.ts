// A synthetic base library for tests and benchmarks: invented stations only, the same file
// layout as the shipped library, and the same bytes for the same seed. Never shipped.

export const SYNTHETIC_PROFILE_COUNT = 13_564
export const SYNTHETIC_OUTPUT = '.cache/synthetic/base-profiles.json'

const PROVINCES: ReadonlyArray<readonly [string, readonly string[]]> = [
  ['北京市', ['东城区', '西城区', '朝阳区', '海淀区', '丰台区', '通州区', '昌平区']],
  ['天津市', ['和平区', '河西区', '南开区', '滨海新区']],
  ['上海市', ['浦东新区', '徐汇区', '静安区', '闵行区', '宝山区', '松江区']],
  ['重庆市', ['渝中区', '江北区', '沙坪坝区', '九龙坡区', '万州区']],
  ['河北省', ['石家庄市', '唐山市', '保定市', '邯郸市', '秦皇岛市', '廊坊市']],
  ['山西省', ['太原市', '大同市', '运城市', '临汾市']],
  ['内蒙古自治区', ['呼和浩特市', '包头市', '赤峰市', '鄂尔多斯市']],
  ['辽宁省', ['沈阳市', '大连市', '鞍山市', '锦州市', '丹东市']],
  ['吉林省', ['长春市', '吉林市', '延边朝鲜族自治州']],
  ['黑龙江省', ['哈尔滨市', '齐齐哈尔市', '大庆市', '牡丹江市']],
  ['江苏省', ['南京市', '苏州市', '无锡市', '常州市', '南通市', '扬州市', '徐州市']],
  ['浙江省', ['杭州市', '宁波市', '温州市', '绍兴市', '嘉兴市', '金华市', '台州市']],
  ['安徽省', ['合肥市', '芜湖市', '蚌埠市', '安庆市']],
  ['福建省', ['福州市', '厦门市', '泉州市', '漳州市', '莆田市']],
  ['江西省', ['南昌市', '九江市', '赣州市', '上饶市']],
  ['山东省', ['济南市', '青岛市', '烟台市', '潍坊市', '临沂市', '威海市', '淄博市']],
  ['河南省', ['郑州市', '洛阳市', '开封市', '新乡市', '南阳市']],
  ['湖北省', ['武汉市', '宜昌市', '襄阳市', '荆州市', '黄石市']],
  ['湖南省', ['长沙市', '株洲市', '湘潭市', '衡阳市', '岳阳市']],
  ['广东省', ['广州市', '深圳市', '佛山市', '东莞市', '珠海市', '汕头市', '惠州市', '中山市', '江门市']],
  ['广西壮族自治区', ['南宁市', '柳州市', '桂林市', '北海市']],
  ['海南省', ['海口市', '三亚市', '儋州市']],
  ['四川省', ['成都市', '绵阳市', '德阳市', '宜宾市', '南充市']],
  ['贵州省', ['贵阳市', '遵义市', '六盘水市']],
  ['云南省', ['昆明市', '大理白族自治州', '曲靖市', '玉溪市']],
  ['西藏自治区', ['拉萨市', '日喀则市']],
  ['陕西省', ['西安市', '宝鸡市', '咸阳市', '延安市']],
  ['甘肃省', ['兰州市', '天水市', '酒泉市']],
  ['青海省', ['西宁市', '海东市']],
  ['宁夏回族自治区', ['银川市', '石嘴山市']],
  ['新疆维吾尔自治区', ['乌鲁木齐市', '克拉玛依市', '喀什地区']],
]

// Generic descriptions and widely sold models; no station's real equipment.
const DEVICES = ['UV-5R', 'FT-991A', 'IC-705', 'TH-D74', 'FT-70D', 'IC-7300', 'MD-380', '手台', '车台', '基地台', 'TS-590SG', 'FTM-300D']
const POWERS = ['5W', '10W', '25W', '50W', 'L', 'H', '100W']
const MODES = ['FM', 'DMR', 'C4FM', 'SSB', 'D-STAR']
const AREAS = ['城区', '高新区', '经济开发区', '新区', '郊区', '老城区']
const REPORTS = [59, 58, 57, 55, 53, 49]
const CALL_LETTERS = 'ADGHIY'
const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'

/** mulberry32: small, fast and the same everywhere. */
function random(seed: number): () => number {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

interface SyntheticProfile {
  callsign: string
  qth: string
  device: string
  power: string
  mode: string
  signal: string
  remarks: string
  lastCheckinAt: string
  updatedAt: string
  history: { qth: string[]; device: string[]; power: string[]; mode: string[]; signal: string[] }
}

export interface SyntheticLibrary {
  generatedAt: string
  sourceStats: Array<{ file: string; qsoRows: number; qthRows: number }>
  quality: {
    fieldCoverage: { qth: number; device: number; power: number; mode: number; signal: number }
    rejectedCallsigns: Array<{ callsign: string; sources: string[] }>
  }
  count: number
  profiles: SyntheticProfile[]
}

const two = (n: number): string => String(n).padStart(2, '0')

export function generateSyntheticLibrary(count = SYNTHETIC_PROFILE_COUNT, seed = 20240611): SyntheticLibrary {
  const next = random(seed)
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)] as T
  const chance = (p: number): boolean => next() < p

  const callsigns = new Set<string>()
  while (callsigns.size < count) {
    const suffixLength = chance(0.55) ? 2 : 3
    let suffix = ''
    for (let i = 0; i < suffixLength; i++) suffix += pick([...LETTERS])
    callsigns.add(`B${pick([...CALL_LETTERS])}${Math.floor(next() * 10)}${suffix}`)
  }
  // Ascending character order, as the delivered file is sorted.
  const sorted = [...callsigns].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))

  const place = (province: string, city: string, style: number): string =>
    style === 0
      ? `${province}${city}`
      : style === 1
        ? `${province.replace(/(壮族自治区|回族自治区|维吾尔自治区|自治区|省|市)$/u, '')} ${city}`
        : style === 2
          ? city
          : `${province}${city}${pick(AREAS)}`
  const report = (): string => `RX ${pick(REPORTS)} / TX ${pick(REPORTS)}`
  const withCurrent = (current: string, others: string[]): string[] => {
    const list = [current]
    for (const o of others) if (!list.includes(o)) list.push(o)
    return list
  }

  const coverage = { qth: 0, device: 0, power: 0, mode: 0, signal: 0 }
  const profiles = sorted.map((callsign): SyntheticProfile => {
    const [province, cities] = pick(PROVINCES)
    const city = pick(cities)
    const qth = place(province, city, Math.floor(next() * 4))
    const qthOthers: string[] = []
    const qthCount = Math.floor(next() * 10)
    for (let i = 0; i < qthCount; i++) {
      const [p, cs] = chance(0.7) ? [province, cities] : pick(PROVINCES)
      qthOthers.push(place(p, pick(cs), Math.floor(next() * 4)))
    }
    const device = chance(0.08) ? pick(DEVICES) : ''
    const power = chance(0.07) ? pick(POWERS) : ''
    const mode = chance(0.15) ? pick(MODES) : ''
    const signal = chance(0.92) ? report() : ''
    const signalOthers = signal === '' ? [] : Array.from({ length: Math.floor(next() * 6) }, report)
    const last = chance(0.85)
      ? `20${two(18 + Math.floor(next() * 7))}年${two(1 + Math.floor(next() * 12))}月${two(1 + Math.floor(next() * 28))}日 ` +
        `${two(Math.floor(next() * 24))}:${two(Math.floor(next() * 60))}:${two(Math.floor(next() * 60))}`
      : ''
    const profile: SyntheticProfile = {
      callsign,
      qth,
      device,
      power,
      mode,
      signal,
      remarks: '',
      lastCheckinAt: last,
      updatedAt: '2025-01-15T04:00:00.000Z',
      history: {
        qth: withCurrent(qth, qthOthers),
        device: device === '' ? [] : withCurrent(device, chance(0.3) ? [pick(DEVICES)] : []),
        power: power === '' ? [] : withCurrent(power, chance(0.3) ? [pick(POWERS)] : []),
        mode: mode === '' ? [] : withCurrent(mode, chance(0.3) ? [pick(MODES)] : []),
        signal: signal === '' ? [] : withCurrent(signal, signalOthers),
      },
    }
    coverage.qth++
    if (device) coverage.device++
    if (power) coverage.power++
    if (mode) coverage.mode++
    if (signal) coverage.signal++
    return profile
  })

  return {
    generatedAt: '2025-01-15T04:00:00.000Z',
    sourceStats: [
      { file: 'synthetic-net-a.db', qsoRows: count * 3, qthRows: count },
      { file: 'synthetic-net-b.db', qsoRows: count * 2, qthRows: Math.floor(count / 2) },
    ],
    quality: { fieldCoverage: coverage, rejectedCallsigns: [{ callsign: 'B1', sources: ['synthetic-net-a.db'] }] },
    count: profiles.length,
    profiles,
  }
}

export function syntheticLibraryText(count = SYNTHETIC_PROFILE_COUNT, seed?: number): string {
  return JSON.stringify(generateSyntheticLibrary(count, seed))
}
