import { describe, expect, it } from 'vitest'
import { chineseQth, collapse, normaliseQth, titleCase, worldCityName } from './qthNormaliser'

describe('text rules', () => {
  it.each([
    ['  Paris \t  France\n', 'Paris France'],
    ['\u3000深圳\u3000', '深圳'],
    ['   ', ''],
    ['one', 'one'],
  ])('collapsing %j gives %j', (text, expected) => {
    expect(collapse(text)).toBe(expected)
  })

  it.each([
    ["xi'an", "Xi'An"],
    ['NEW   YORK', 'New York'],
    ['shenzhen', 'Shenzhen'],
    ['SHENZHEN', 'Shenzhen'],
    ['san_jose', 'San_jose'],
    ['4th street', '4th Street'],
    ['o-ring', 'O-Ring'],
    ['zürich', 'Zürich'],
    ['', ''],
  ])('title-casing %j gives %j', (text, expected) => {
    expect(titleCase(text)).toBe(expected)
  })

  it.each([
    ['Paris', '巴黎'],
    ['paris', '巴黎'],
    ['PARIS', '巴黎'],
    ['BOGOTA', '波哥大'],
    // the key is upper case, and title-casing never gives that
    ['Bogota', 'Bogota'],
    ['bogota', 'bogota'],
    ['Gotham', 'Gotham'],
    ['constructor', 'constructor'],
    ['', ''],
  ])('the world-city name of %j is %j', (text, expected) => {
    expect(worldCityName(text)).toBe(expected)
  })
})

describe('normalising a place of a station outside China', () => {
  it.each([
    // empty
    ['', 'K1ABC', ''],
    [' \t ', '', ''],
    // city, country
    ['Paris, France', 'F4ABC', '法国 巴黎'],
    ['paris, France', 'F4ABC', '法国 巴黎'],
    ['Paris, france', 'F4ABC', 'france 巴黎'],
    ['  Paris ,  , France ', 'F4ABC', '法国 巴黎'],
    ['Springfield, Canada', '', '加拿大 Springfield'],
    // city, state, country
    ['Austin, TX, United States', 'K5ABC', '美国 得克萨斯州 Austin'],
    ['Austin, tx, usa', 'K5ABC', 'usa tx Austin'],
    ['Ozark, AL, USA', 'W4ABC', '美国 阿拉巴马州 奥扎克'],
    ['Sydney, NSW, Australia', 'VK2ABC', '澳大利亚 NSW 悉尼'],
    ['Tokyo, Japan, Asia', 'JA1ABC', 'Asia Japan 东京'],
    ['Munich, Bavaria, Germany, Europe', 'DL1ABC', '德国 Bavaria Munich'],
    // two parts whose second is no country: a state or a region
    ['Springfield, IL', 'K9ABC', '伊利诺伊州 Springfield'],
    ['Springfield, il', 'K9ABC', 'il Springfield'],
    // unknown countries stay as written
    ['Lyon, Rhone, Atlantis', '', 'Atlantis Rhone Lyon'],
    ['Lyon, Atlantis', '', 'Atlantis Lyon'],
    // a locator as second part keeps the city alone
    ['BOGOTA, FJ24', 'HK3ABC', '哥伦比亚 波哥大'],
    ['Bogota, FJ24', 'HK3ABC', '哥伦比亚 Bogota'],
    ['bogota, fj24ab', 'HK3ABC', '哥伦比亚 bogota'],
    ['London, IO91wm', 'G4ABC', '伦敦'],
    ['Madrid, in80', 'EA4ABC', '马德里'],
    ['Berlin, JO62, Germany', 'DL1ABC', '柏林'],
    ['Gotham, FN31pr', '', 'Gotham'],
    // not a locator: S is beyond R, or too few digits
    ['Rome, SX12', 'I0ABC', 'SX12 罗马'],
    ['Paris, JN1', 'F4ABC', 'JN1 巴黎'],
    // one part: last word a state or a country
    ['Austin TX', 'K5ABC', '美国 得克萨斯州 Austin'],
    ['New York NY', 'W2ABC', '美国 纽约州 New York'],
    ['TX', 'K5ABC', '美国 得克萨斯州'],
    ['Berlin Germany', 'DL1ABC', '德国 柏林'],
    ['berlin Germany', 'DL1ABC', '德国 柏林'],
    ['Moscow   Russia', 'UA3ABC', '俄罗斯 莫斯科'],
    ['Germany', 'DL1ABC', '德国'],
    // one part: keys are matched in their own letter case only
    ['Austin tx', 'K5ABC', 'Austin tx'],
    ['Berlin germany', 'DL1ABC', 'Berlin germany'],
    // one part: a world city or nothing known
    ['Paris', 'F4ABC', '巴黎'],
    ['paris', 'F4ABC', 'paris'],
    ['Gotham', '', 'Gotham'],
    ['Gotham City', '', 'Gotham City'],
    ['Chinatown, London', 'G4ABC', 'London Chinatown'],
  ])('%j of %j gives %j', (text, callsign, expected) => {
    expect(normaliseQth(text, callsign)).toBe(expected)
  })
})

describe('normalising a place in China', () => {
  it.each([
    // a callsign beginning with B and a letter or digit, either case, blanks around it
    ['Shenzhen, Guangdong', 'BG7XYZ', '广东省 深圳市'],
    ['Shenzhen, Guangdong', 'bg7xyz', '广东省 深圳市'],
    ['Shenzhen, Guangdong', '  BA1AA ', '广东省 深圳市'],
    ['Shenzhen, Guangdong', 'B1AA', '广东省 深圳市'],
    ['Beijing', 'BA1AA', '北京市'],
    // the text names China as a whole word, in any case
    ['China Guangdong Shenzhen', '', '广东省 深圳市'],
    ['shenzhen guangdong cn', 'K1ABC', '广东省 深圳市'],
    ['CHENGDU, SICHUAN, PRC', '', '四川省 成都市'],
    ['Shenzhen, Guangdong, P.R.China', '', '广东省 深圳市'],
    ['Shenzhen, Guangdong, china', 'JA1ABC', '广东省 深圳市'],
    // words that no table lists stay in English
    ['Springfield Ohio', 'BG1AA', 'Springfield Ohio'],
    ['Paris, France', 'BG1AA', 'Paris France'],
    ['Nanshan Shenzhen Guangdong', 'BG7AA', '广东省 深圳市'],
    ['Nanshan, Guangdong', 'BG7AA', 'Nanshan 广东省'],
    ['Dongguan', 'BG7AA', '东莞市'],
    ['xian, shaanxi', 'BG7AA', '陕西省 西安市'],
    ["Xi'an, Shaanxi", 'BG7AA', '陕西省 西安市'],
    // already Chinese
    ['广东省 深圳市', 'BG7AA', '广东省 深圳市'],
    // nothing left once China's names are dropped
    ['China', 'BG1AA', 'China'],
    ['CN, PRC', 'BG1AA', 'CN PRC'],
  ])('%j of %j gives %j', (text, callsign, expected) => {
    expect(normaliseQth(text, callsign)).toBe(expected)
  })

  it.each([
    // B followed by something other than a letter or digit, or a B not at the start
    ['B/K1ABC', 'Guangdong Shenzhen'],
    ['B', 'Guangdong Shenzhen'],
    ['KB1ABC', 'Guangdong Shenzhen'],
  ])('a callsign %j does not make a place Chinese', (callsign, expected) => {
    expect(normaliseQth('Shenzhen, Guangdong', callsign)).toBe(expected)
  })

  it.each([
    ['Chinatown Boston'],
    ['Cnossos'],
    ['PRCX Road'],
  ])('%j holds no whole word naming China', (text) => {
    expect(normaliseQth(text, '')).toBe(text)
  })

  it.each([
    ['', ''],
    [' , , ', ''],
    ['Guangdong', '广东省'],
    ['guangdong, GUANGZHOU', '广东省 广州市'],
    ['Tibet Lhasa', '西藏自治区 拉萨市'],
    ['Shanghai', '上海市'],
  ])('the Chinese rule turns %j into %j', (text, expected) => {
    expect(chineseQth(text)).toBe(expected)
  })
})
