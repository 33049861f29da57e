// Browser-test helpers for the pages: signing in, form fields by label, selects, date
// pickers, and calls of the API with a staff account's token.
import { login } from './harness.mjs'

function exact(text) {
  return new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`)
}

/** Signs in through the login page and opens `hash` (for example "#/elders"). */
export async function openAs(page, program, account, password, hash) {
  await login(page, program.url, account, password)
  await page.waitForURL(/#\/dashboard$/)
  await page.goto(`${program.url}${hash}`)
  await page.locator('.hw-page-title').first().waitFor()
}

/** The form item whose label is exactly `label`, inside `scope` (a dialog, a drawer). */
export function formItem(scope, label) {
  const page = typeof scope.page === 'function' ? scope.page() : scope
  return scope.locator('.el-form-item').filter({ has: page.locator('.el-form-item__label', { hasText: exact(label) }) })
}

/** Opens the select `select` and clicks the option whose text is exactly `option`. */
export async function choose(page, select, option) {
  await select.click()
  const item = page.locator('.el-select__popper:visible .el-select-dropdown__item').filter({ hasText: exact(option) })
  await item.first().click()
  await page
    .locator('.el-select__popper:visible')
    .waitFor({ state: 'hidden' })
    .catch(() => undefined)
}

/** The texts of the options that the select `select` offers. */
export async function optionTexts(page, select) {
  await select.click()
  const items = page.locator('.el-select__popper:visible .el-select-dropdown__item')
  await items.first().waitFor()
  const texts = (await items.allTextContents()).map((t) => t.trim())
  await page.keyboard.press('Escape')
  return texts
}

/** Types a date into a date picker and confirms it. */
export async function fillDate(item, value) {
  const input = item.locator('input').first()
  await input.fill(value)
  await input.press('Enter')
}

/** The toast that carries `text`. */
export function message(page, text) {
  return page.locator('.el-message').filter({ hasText: text })
}

/** The visible dialog titled `title`. */
export function dialog(page, title) {
  return page
    .locator('.el-dialog:visible')
    .filter({ has: page.locator('.el-dialog__title', { hasText: exact(title) }) })
}

/** A small API client signed in as `account`. */
export async function apiAs(base, account, password) {
  const res = await fetch(`${base}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: account, password }),
  })
  const body = await res.json()
  if (body.code !== 0) throw new Error(`login of ${account} failed: ${JSON.stringify(body)}`)
  const token = body.data.token
  async function call(method, path, data) {
    const r = await fetch(`${base}/api${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: data === undefined ? undefined : JSON.stringify(data),
    })
    return r.json()
  }
  return {
    get: (path) => call('GET', path),
    post: (path, data) => call('POST', path, data),
    put: (path, data) => call('PUT', path, data),
  }
}

/** An 18-digit identity number with the right check character for the 17 digits given. */
export function idCard(first17) {
  const weights = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]
  const sum = [...first17].reduce((s, d, i) => s + Number(d) * weights[i], 0)
  return first17 + '10X98765432'[sum % 11]
}

/** The same number with a wrong check character. */
export function wrongIdCard(first17) {
  const good = idCard(first17).at(-1)
  return first17 + (good === '0' ? '1' : '0')
}
