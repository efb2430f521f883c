// Prints where elements of the console lie when Chromium lays it out at the window's size, so a
// window test can click them in the real window. Reads the console from the running host.
// Usage: node element_boxes.mjs WIDTH HEIGHT SELECTOR...
import { chromium } from 'playwright-core'

const [width, height, ...selectors] = process.argv.slice(2)
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic'],
})
try {
  const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height) }, locale: 'zh-CN' })
  await page.goto('http://127.0.0.1:37175/')
  const boxes = {}
  for (const selector of selectors) {
    const element = await page.waitForSelector(selector, { timeout: 30_000 })
    boxes[selector] = await element.boundingBox()
  }
  process.stdout.write(JSON.stringify(boxes))
} finally {
  await browser.close()
}
