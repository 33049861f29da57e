// Browser-test support: starts the real program on a fresh data directory and a free port,
// drives Debian's Chromium through playwright-core, and keeps screenshots of failures.
import { spawn } from 'node:child_process'
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { delimiter, dirname, join, resolve } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

export const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
export const artifactsDir = join(frontendDir, 'e2e', 'artifacts')

export const ADMIN = { account: 'admin', password: 'admin123' }
export const STAFF_PASSWORD = '123456'

function executable(path) {
  try {
    accessSync(path, constants.X_OK)
    return true
  } catch {
    return false
  }
}

export function programPath() {
  const bin = resolve(frontendDir, process.env.HEARTHWELL_BIN || '../build/hearthwell')
  if (!executable(bin)) throw new Error(`program not found or not executable: ${bin} (set HEARTHWELL_BIN)`)
  return bin
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name)
      if (dir && executable(p)) return p
    }
  }
  if (executable('/usr/bin/chromium')) return '/usr/bin/chromium'
  throw new Error("Chromium not found: install Debian's chromium or set CHROMIUM")
}

export function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer()
    srv.on('error', fail)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => ok(port))
    })
  })
}

// Programs started by this process, to report on when a test fails.
const running = new Set()

/** What the running programs printed, and whether one of them has ended. */
export function programReport() {
  return [...running]
    .map((r) => {
      const state = r.exit ? `EXITED (code ${r.exit.code}, signal ${r.exit.signal})` : 'running'
      return `program at ${r.base}: ${state}\n${r.output().split('\n').slice(-20).join('\n')}`
    })
    .join('\n')
}

/**
 * Starts `hearthwell --no-window` and waits until GET /api/health answers.
 * Pass `dataDir` and `port` to start it again where an earlier run stopped.
 */
export async function startProgram({ dataDir, port } = {}) {
  const dir = dataDir ?? mkdtempSync(join(tmpdir(), 'hw-e2e-'))
  const p = port ?? (await freePort())
  const base = `http://127.0.0.1:${p}`
  let output = ''
  const child = spawn(programPath(), ['--no-window'], {
    env: { ...process.env, HEARTHWELL_DATA_DIR: dir, HEARTHWELL_API_ADDR: `127.0.0.1:${p}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  child.stdout.on('data', (d) => (output += d))
  child.stderr.on('data', (d) => (output += d))
  const exited = new Promise((ok) => child.once('exit', (code, signal) => ok({ code, signal })))
  let gone = false
  const record = { base, output: () => output, exit: null }
  running.add(record)
  exited.then((how) => {
    gone = true
    record.exit = how
  })

  async function stop() {
    running.delete(record)
    if (gone) return
    child.kill('SIGTERM')
    const done = await Promise.race([exited, sleep(5000).then(() => null)])
    if (!done) {
      child.kill('SIGKILL')
      await exited
    }
  }

  for (let i = 0; i < 200; i++) {
    if (gone) throw new Error(`program exited during start-up:\n${output}`)
    try {
      const res = await fetch(`${base}/api/health`)
      if (res.ok) {
        return { base, url: `${base}/`, port: p, dataDir: dir, stop, output: () => output }
      }
    } catch {
      // not listening yet
    }
    await sleep(50)
  }
  await stop()
  throw new Error(`program did not answer /api/health within 10 s:\n${output}`)
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true })
}

export function launchBrowser() {
  const args = ['--disable-dev-shm-usage', '--disable-gpu']
  if (process.getuid?.() === 0) args.push('--no-sandbox')
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args })
}

export async function newPage(browser, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1440, height: 900 },
    locale: 'zh-CN',
  })
  const page = await context.newPage()
  page.setDefaultTimeout(10_000)
  return { context, page }
}

function fileSafe(name) {
  return name.replace(/[^\w\u4e00-\u9fff-]+/g, '_').slice(0, 80)
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true })
  const path = join(artifactsDir, `${fileSafe(name)}.png`)
  await page.screenshot({ path, fullPage: true })
  return path
}

/**
 * Runs `body` with a fresh browser context; on failure saves a screenshot named after the
 * test into e2e/artifacts/ before rethrowing.
 */
export async function withPage(t, browser, body, options) {
  const { context, page } = await newPage(browser, options)
  const consoleErrors = []
  page.on('pageerror', (e) => consoleErrors.push(String(e)))
  try {
    await body(page, context)
    if (consoleErrors.length) throw new Error(`uncaught errors in the page:\n${consoleErrors.join('\n')}`)
  } catch (err) {
    try {
      const path = await screenshot(page, `FAILED-${t.name}`)
      t.diagnostic(`screenshot: ${path}`)
    } catch {
      // the page may be gone
    }
    for (const line of programReport().split('\n')) t.diagnostic(line)
    throw err
  } finally {
    await context.close()
  }
}

/** Saves a review screenshot when HEARTHWELL_E2E_SHOTS is set. */
export async function reviewShot(page, name) {
  if (!process.env.HEARTHWELL_E2E_SHOTS) return
  await page.waitForTimeout(600) // let fade-ins and toasts settle
  await screenshot(page, name)
}

export async function login(page, url, account, password) {
  await page.goto(url)
  await page.getByPlaceholder('请输入账号').fill(account)
  await page.getByPlaceholder('请输入密码').fill(password)
  await page.getByRole('button', { name: '登 录' }).click()
}

/** The error toasts currently shown. */
export function toast(page, text) {
  return page.locator('.el-message').filter({ hasText: text })
}

/** POST /api/login straight to the API. */
export async function apiLogin(base, username, password) {
  const res = await fetch(`${base}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
  })
  return { status: res.status, body: await res.json() }
}
