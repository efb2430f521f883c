// Test-only: reads an .xlsx back from its zip parts with a small XML reader of our own,
// so the checks do not trust the library that wrote the file.
import JSZip from 'jszip'

export interface XmlNode {
  name: string
  attrs: Record<string, string>
  children: XmlNode[]
  text: string
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (whole, body: string) => {
    if (body.startsWith('#x')) return String.fromCodePoint(parseInt(body.slice(2), 16))
    if (body.startsWith('#')) return String.fromCodePoint(parseInt(body.slice(1), 10))
    return ENTITIES[body] ?? whole
  })
}

/** Elements, attributes and text; declarations, comments and processing instructions are skipped. */
export function parseXml(source: string): XmlNode {
  const root: XmlNode = { name: '#root', attrs: {}, children: [], text: '' }
  const stack: XmlNode[] = [root]
  const tag = /<(\/)?([A-Za-z_][\w:.-]*)((?:\s+[\w:.-]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/)?>|<\?[\s\S]*?\?>|<!--[\s\S]*?-->/g
  let last = 0
  for (let m = tag.exec(source); m !== null; m = tag.exec(source)) {
    const top = stack[stack.length - 1]!
    top.text += decodeEntities(source.slice(last, m.index))
    last = tag.lastIndex
    if (m[2] === undefined) continue
    if (m[1] === '/') {
      if (top.name !== m[2]) throw new Error(`mismatched </${m[2]}> inside <${top.name}>`)
      stack.pop()
      continue
    }
    const attrs: Record<string, string> = {}
    for (const a of (m[3] ?? '').matchAll(/([\w:.-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) {
      attrs[a[1]!] = decodeEntities(a[2] ?? a[3] ?? '')
    }
    const node: XmlNode = { name: m[2], attrs, children: [], text: '' }
    top.children.push(node)
    if (m[4] !== '/') stack.push(node)
  }
  if (stack.length !== 1) throw new Error(`unclosed <${stack[stack.length - 1]!.name}>`)
  return root
}

const local = (name: string): string => name.slice(name.indexOf(':') + 1)

export function child(node: XmlNode | undefined, name: string): XmlNode | undefined {
  return node?.children.find((c) => local(c.name) === name)
}

export function children(node: XmlNode | undefined, name: string): XmlNode[] {
  return node?.children.filter((c) => local(c.name) === name) ?? []
}

function allText(node: XmlNode, name: string): string {
  if (local(node.name) === name) return node.text
  return node.children.map((c) => allText(c, name)).join('')
}

export interface CellBorderSide {
  style: string
  color: string | null
}

export interface CellStyle {
  numFmt: string
  font: { name: string | null; size: number | null; bold: boolean; italic: boolean; color: string | null }
  fill: { pattern: string; color: string | null }
  border: Record<'left' | 'right' | 'top' | 'bottom', CellBorderSide | null>
  alignment: { horizontal: string | null; vertical: string | null; wrapText: boolean }
}

export interface ReadCell {
  value: string | number | null
  /** "s" shared text, "n" number, "str"/"inlineStr" text, "" no value. */
  kind: string
  style: CellStyle
}

export interface ReadWorkbook {
  sheetNames: string[]
  creator: string | null
  created: string | null
  merges: string[]
  columnWidths: number[]
  rowHeights: Map<number, number>
  showGridLines: boolean
  cell(ref: string): ReadCell
  /** Values of one row from column A onward, up to `width` cells. */
  rowValues(row: number, width: number): (string | number | null)[]
  lastRow: number
}

const BUILTIN_FORMATS: Record<string, string> = { '0': 'General', '49': '@' }

export function columnLetter(index: number): string {
  let n = index
  let out = ''
  while (n > 0) {
    const rem = (n - 1) % 26
    out = String.fromCharCode(65 + rem) + out
    n = Math.floor((n - 1) / 26)
  }
  return out
}

async function part(zip: JSZip, path: string): Promise<XmlNode> {
  const file = zip.file(path)
  if (file === null) throw new Error(`missing part ${path}`)
  return parseXml(await file.async('string'))
}

export async function readXlsx(bytes: Uint8Array): Promise<ReadWorkbook> {
  const zip = await JSZip.loadAsync(bytes)
  const workbook = child(await part(zip, 'xl/workbook.xml'), 'workbook')
  const sheetNames = children(child(workbook, 'sheets'), 'sheet').map((s) => s.attrs.name ?? '')
  const rels = child(await part(zip, 'xl/_rels/workbook.xml.rels'), 'Relationships')
  const firstSheet = children(child(workbook, 'sheets'), 'sheet')[0]
  const target = children(rels, 'Relationship').find((r) => r.attrs.Id === firstSheet?.attrs['r:id'])?.attrs.Target
  if (target === undefined) throw new Error('no first sheet')
  const sheet = child(await part(zip, `xl/${target.replace(/^\/?xl\//, '')}`), 'worksheet')

  const core = child(await part(zip, 'docProps/core.xml'), 'coreProperties')
  const shared = zip.file('xl/sharedStrings.xml')
    ? children(child(await part(zip, 'xl/sharedStrings.xml'), 'sst'), 'si').map((si) => allText(si, 't'))
    : []

  const styles = child(await part(zip, 'xl/styles.xml'), 'styleSheet')
  const customFormats = new Map(children(child(styles, 'numFmts'), 'numFmt').map((f) => [f.attrs.numFmtId ?? '', f.attrs.formatCode ?? '']))
  const colour = (node: XmlNode | undefined): string | null => node?.attrs.rgb ?? null
  const fonts = children(child(styles, 'fonts'), 'font').map((f) => ({
    name: child(f, 'name')?.attrs.val ?? null,
    size: child(f, 'sz') ? Number(child(f, 'sz')!.attrs.val) : null,
    bold: child(f, 'b') !== undefined && child(f, 'b')!.attrs.val !== '0',
    italic: child(f, 'i') !== undefined && child(f, 'i')!.attrs.val !== '0',
    color: colour(child(f, 'color')),
  }))
  const fills = children(child(styles, 'fills'), 'fill').map((f) => {
    const pattern = child(f, 'patternFill')
    return { pattern: pattern?.attrs.patternType ?? 'none', color: colour(child(pattern, 'fgColor')) }
  })
  const side = (b: XmlNode, name: string): CellBorderSide | null => {
    const s = child(b, name)
    return s?.attrs.style === undefined ? null : { style: s.attrs.style, color: colour(child(s, 'color')) }
  }
  const borders = children(child(styles, 'borders'), 'border').map((b) => ({
    left: side(b, 'left'),
    right: side(b, 'right'),
    top: side(b, 'top'),
    bottom: side(b, 'bottom'),
  }))
  const xfs: CellStyle[] = children(child(styles, 'cellXfs'), 'xf').map((xf) => {
    const numFmtId = xf.attrs.numFmtId ?? '0'
    const alignment = child(xf, 'alignment')
    return {
      numFmt: customFormats.get(numFmtId) ?? BUILTIN_FORMATS[numFmtId] ?? `#${numFmtId}`,
      font: fonts[Number(xf.attrs.fontId ?? 0)]!,
      fill: fills[Number(xf.attrs.fillId ?? 0)]!,
      border: borders[Number(xf.attrs.borderId ?? 0)]!,
      alignment: {
        horizontal: alignment?.attrs.horizontal ?? null,
        vertical: alignment?.attrs.vertical ?? null,
        wrapText: alignment?.attrs.wrapText === '1' || alignment?.attrs.wrapText === 'true',
      },
    }
  })

  const cells = new Map<string, ReadCell>()
  const rowHeights = new Map<number, number>()
  let lastRow = 0
  for (const row of children(child(sheet, 'sheetData'), 'row')) {
    const r = Number(row.attrs.r)
    lastRow = Math.max(lastRow, r)
    if (row.attrs.ht !== undefined) rowHeights.set(r, Number(row.attrs.ht))
    for (const c of children(row, 'c')) {
      const kind = c.attrs.t ?? (child(c, 'v') ? 'n' : '')
      const raw = child(c, 'v')?.text
      let value: string | number | null = null
      if (kind === 's' && raw !== undefined) value = shared[Number(raw)] ?? null
      else if (kind === 'n' && raw !== undefined) value = Number(raw)
      else if (kind === 'str' && raw !== undefined) value = raw
      else if (kind === 'inlineStr') value = allText(child(c, 'is') ?? c, 't')
      cells.set(c.attrs.r ?? '', { value, kind, style: xfs[Number(c.attrs.s ?? 0)]! })
    }
  }

  const columnWidths: number[] = []
  for (const col of children(child(sheet, 'cols'), 'col')) {
    for (let i = Number(col.attrs.min); i <= Number(col.attrs.max); i++) columnWidths[i - 1] = Number(col.attrs.width)
  }
  const view = child(child(sheet, 'sheetViews'), 'sheetView')

  const empty: ReadCell = { value: null, kind: '', style: xfs[0]! }
  const cell = (ref: string): ReadCell => cells.get(ref) ?? empty
  return {
    sheetNames,
    creator: child(core, 'creator')?.text ?? null,
    created: child(core, 'created')?.text ?? null,
    merges: children(child(sheet, 'mergeCells'), 'mergeCell').map((m) => m.attrs.ref ?? ''),
    columnWidths,
    rowHeights,
    showGridLines: view?.attrs.showGridLines !== '0' && view?.attrs.showGridLines !== 'false',
    cell,
    rowValues: (row, width) => Array.from({ length: width }, (_, i) => cell(`${columnLetter(i + 1)}${row}`).value),
    lastRow,
  }
}
