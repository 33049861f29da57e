// Measures what the first screen costs: serves dist/ on a loopback port, opens the login page
// in Chromium and adds up the scripts and style sheets it loaded (uncompressed bytes).
// Run after `npm run build`: node scripts/entry-size.mjs
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { extname, join, normalize } from 'node:path'
import { frontendDir, launchBrowser, newPage } from '../e2e/support/harness.mjs'

const dist = join(frontendDir, 'dist')
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }

const server = createServer(async (req, res) => {
  const asked = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '')
  const path = asked === '/' ? '/index.html' : asked
  try {
    const body = await readFile(join(dist, path))
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' }).end(body)
  } catch {
    res.writeHead(404).end()
  }
})
await new Promise((ok) => server.listen(0, '127.0.0.1', ok))
const url = `http://127.0.0.1:${server.address().port}/`

const browser = await launchBrowser()
try {
  const { page } = await newPage(browser)
  const loaded = []
  page.on('response', async (r) => {
    const kind = extname(new URL(r.url()).pathname)
    if (kind === '.js' || kind === '.css')
      loaded.push({ name: new URL(r.url()).pathname.slice(1), kind, size: (await r.body()).length })
  })
  await page.goto(url)
  await page.getByPlaceholder('请输入账号').waitFor()
  await page.waitForLoadState('networkidle')
  loaded.sort((a, b) => b.size - a.size)
  const sum = (kind) => loaded.filter((f) => !kind || f.kind === kind).reduce((s, f) => s + f.size, 0)
  for (const f of loaded) console.log(`${String(f.size).padStart(9)}  ${f.name}`)
  console.log(
    `login page: JS ${sum('.js')} B, CSS ${sum('.css')} B, together ${sum()} B (${(sum() / 1024).toFixed(1)} KiB)`,
  )
} finally {
  await browser.close()
  server.close()
}
