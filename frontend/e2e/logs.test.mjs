// The operation-log page in a real browser against the real program: the date range searches at
// once, the choices come from the answer, a before value is shown with its arrow, and the export
// of the administrator and the auditor (the only roles with the page in their menu).
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { message, optionTexts } from './support/ui.mjs'

// env.api: the API signed in as the administrator
const env = sharedProgram({ api: 'admin' })

function dayText(offset) {
  const d = new Date()
  d.setDate(d.getDate() + offset)
  const pad = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

const rows = (page) => page.locator('.hw-log-table .el-table__body .el-table__row')

describe('operation-log page', () => {
  test('a date range searches at once; reset clears it; the selects offer the modules of the log', async (t) => {
    // The demonstration log has one row at 08:00 on each of the last five days.
    const from = dayText(-3)
    const to = dayText(-2)
    const want = (await env.api.get(`/logs?from=${from}&to=${to}`)).data
    assert.equal(want.total, 2)
    await env.page(t, async (page) => {
      await env.open(page, 'admin', '#/logs')
      await rows(page).first().waitFor()
      const all = (await env.api.get('/logs')).data
      assert.deepEqual(await optionTexts(page, page.locator('.hw-filter-bar .el-select').first()), [
        '全部模块',
        ...all.modules.map((m) => m.module),
      ])
      await reviewShot(page, 'logs-page')
      const search = page.locator('.hw-filter-bar').getByRole('button', { name: '查询' })
      assert.ok(await search.evaluate((b) => b.classList.contains('is-plain')), '查询 is drawn outlined')

      const picker = page.locator('.hw-log-range')
      await picker.locator('input').first().fill(from)
      await picker.locator('input').nth(1).fill(to)
      await picker.locator('input').nth(1).press('Enter')
      await page.locator('.hw-total', { hasText: /共\s*2\s*条日志/ }).waitFor()
      assert.equal(await rows(page).count(), 2)
      const texts = await rows(page).allInnerTexts()
      assert.deepEqual(
        texts.map((r) => r.match(/\d{4}-\d{2}-\d{2}/)[0]),
        want.list.map((r) => r.created_at.slice(0, 10)),
      )
      await reviewShot(page, 'logs-range')

      await page.getByRole('button', { name: '重置' }).click()
      await page.locator('.hw-total', { hasText: new RegExp(`共\\s*${all.total}\\s*条日志`) }).waitFor()
      assert.equal(await picker.locator('input').first().inputValue(), '')
    })
  })

  test('a total counted only up to its cap reads as a lower bound', async (t) => {
    await env.page(t, async (page) => {
      // The demonstration log is short; the answer of a long one says where its count stopped.
      await page.route(
        (url) => url.pathname === '/api/logs',
        async (route) => {
          const res = await route.fetch()
          const body = await res.json()
          body.data = { ...body.data, total: 10000, total_capped: true }
          await route.fulfill({ response: res, json: body })
        },
      )
      await env.open(page, 'admin', '#/logs')
      await page.locator('.hw-total', { hasText: /共\s*10000\+\s*条日志/ }).waitFor()
      await page.locator('.el-pagination .el-pager li', { hasText: /^500$/ }).waitFor()
    })
  })

  test('a change with a before value shows it with an arrow', async (t) => {
    const nurse = (await env.api.get('/users')).data.find((u) => u.username === 'nurse')
    await env.api.put(`/users/${nurse.id}`, { name: nurse.name, role: 'nurse', status: '启用' })
    await env.page(t, async (page) => {
      await env.open(page, 'admin', '#/logs')
      const row = rows(page).filter({ hasText: '修改账号' }).first()
      await row.waitFor()
      assert.match(await row.innerText(), /nurse\s*→\s*nurse \/ 启用/)
      const login = rows(page).filter({ hasText: '登录成功' }).first()
      assert.doesNotMatch(await login.innerText(), /→/)
    })
  })

  test('the administrator exports the log', async (t) => {
    await env.page(t, async (page) => {
      await env.open(page, 'admin', '#/logs')
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: '导出日志' }).click(),
      ])
      await message(page, '日志已导出').waitFor()
      assert.equal(download.suggestedFilename(), 'hearthwell-logs.csv')
      const path = await download.path()
      const text = readFileSync(path, 'utf8')
      assert.match(text, /^\uFEFF时间,操作人,模块,动作,对象,内容,IP\r\n/)
    })
    const log = (await env.api.get('/logs?page_size=1')).data.list[0]
    assert.equal(log.module, '数据导出')
  })

  test('the external auditor reads and exports the log too', async (t) => {
    const audit = (await env.api.get('/users')).data.find((u) => u.username === 'audit')
    await env.api.put(`/users/${audit.id}`, { status: '启用' })
    await env.page(t, async (page) => {
      await env.open(page, 'audit', '#/logs')
      await rows(page).first().waitFor()
      assert.ok(await page.getByRole('button', { name: '导出日志' }).isEnabled())
    })
  })
})
