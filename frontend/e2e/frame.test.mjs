// The behaviours every page gets from the page frame, tried on the resident page and the bed
// page alike: a form dialog opens clean and asks before it drops changes; a list that cannot be
// loaded says so and offers "重试"; the spinner shows no empty text under it; a search that
// finds nothing says so, and clearing the search box brings the rows back.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { dialog, formItem } from './support/ui.mjs'

const env = sharedProgram()

const pages = [
  {
    name: 'resident page',
    hash: '#/elders',
    list: '/api/elders',
    table: '.hw-elder-table',
    search: '姓名 / 档案号 / 房号 / 身份证',
    noMatch: '没有符合条件的长者档案',
    create: '新增长者档案',
    field: '姓名',
    select: '护理等级',
  },
  {
    name: 'bed page',
    hash: '#/beds',
    list: '/api/beds',
    table: '.hw-bed-table',
    search: '房号 / 床位号 / 长者姓名',
    noMatch: '没有符合条件的床位',
    create: '新增房间',
    field: '房号',
    select: '房型',
  },
]

const rows = (page, p) => page.locator(`${p.table} .el-table__body .el-table__row`)

/** Opens the page as the head of nursing and waits for its rows. */
async function open(page, p) {
  await env.open(page, 'nurse_head', p.hash)
  await rows(page, p).first().waitFor()
}

/** Answers the page's list request with `answer` (a route handler) until the returned stop. */
async function holdList(page, p, answer) {
  const matcher = (url) => url.pathname === p.list
  await page.route(matcher, answer)
  return () => page.unroute(matcher)
}

const askBox = (page) => page.locator('.el-message-box').filter({ hasText: '放弃未保存的修改？' })

for (const p of pages) {
  describe(`frame on the ${p.name}`, () => {
    test('a form dialog opens clean and asks before it drops changes', async (t) => {
      await env.page(t, async (page) => {
        await open(page, p)
        const openDialog = async () => {
          await page.getByRole('button', { name: p.create }).click()
          const box = dialog(page, p.create)
          await box.waitFor()
          return box
        }
        const field = (box) => formItem(box, p.field).locator('input')

        // Unchanged: Esc closes at once.
        let box = await openDialog()
        await page.keyboard.press('Escape')
        await box.waitFor({ state: 'hidden' })

        // Changed: Esc asks; "继续编辑" keeps what was typed.
        box = await openDialog()
        await field(box).fill('测试值')
        await page.keyboard.press('Escape')
        await askBox(page).waitFor()
        await reviewShot(page, `frame-ask-${p.name}`)
        await askBox(page).getByRole('button', { name: '继续编辑' }).click()
        await askBox(page).waitFor({ state: 'hidden' })
        assert.equal(await field(box).inputValue(), '测试值')

        // An open dropdown takes the first Esc; the next one asks for the dialog.
        await formItem(box, p.select).locator('.el-select').click()
        await page.locator('.el-select__popper:visible').waitFor()
        await page.keyboard.press('Escape')
        await page.locator('.el-select__popper:visible').waitFor({ state: 'hidden' })
        assert.ok(await box.isVisible(), 'the dialog stays')
        assert.equal(await askBox(page).count(), 0)

        // "取消" and the × follow the same rule; "放弃修改" closes.
        await box.getByRole('button', { name: '取消' }).click()
        await askBox(page).getByRole('button', { name: '继续编辑' }).click()
        await box.locator('.el-dialog__headerbtn').click()
        await askBox(page).getByRole('button', { name: '放弃修改' }).click()
        await box.waitFor({ state: 'hidden' })

        // Opened again: the defaults, and no message of an earlier validation.
        box = await openDialog()
        assert.equal(await field(box).inputValue(), '')
        if (p.name === 'resident page') {
          await box.getByRole('button', { name: '保存档案' }).click()
          await box.locator('.el-form-item__error').first().waitFor()
          await page.keyboard.press('Escape') // nothing typed: closes at once
          await box.waitFor({ state: 'hidden' })
          box = await openDialog()
        }
        await page.waitForTimeout(300)
        assert.equal(await box.locator('.el-form-item__error').count(), 0)
      })
    })

    test('a failed load shows "加载失败" with "重试", not an empty list', async (t) => {
      await env.page(t, async (page) => {
        await open(page, p)
        const stop = await holdList(page, p, (route) =>
          route.fulfill({
            status: 500,
            contentType: 'application/json',
            body: '{"code":"QUERY_FAILED","message":"查询失败"}',
          }),
        )
        await page.getByRole('button', { name: '查询' }).click()
        const failed = page.locator(`${p.table} .hw-load-failed`)
        await failed.getByText('加载失败').waitFor()
        assert.equal(await rows(page, p).count(), 0)
        assert.match(await page.locator('.hw-total').innerText(), /共\s*—/)
        assert.equal(await page.locator('.hw-pagination').count(), 0, 'no pager without a count')
        if (p.name === 'bed page') {
          for (const value of await page.locator('.hw-stat-value').allInnerTexts()) assert.equal(value.trim(), '—')
        }
        await reviewShot(page, `frame-failed-${p.name}`)
        await stop()
        await failed.getByRole('button', { name: '重试' }).click()
        await rows(page, p).first().waitFor()
        assert.match(await page.locator('.hw-total').innerText(), /共\s*\d+/)
      })
    })

    test('no empty text under the spinner; no match says so; clearing the search reloads', async (t) => {
      await env.page(t, async (page) => {
        let release
        const held = new Promise((ok) => (release = ok))
        const stop = await holdList(page, p, async (route) => {
          await held
          await route.continue()
        })
        await env.open(page, 'nurse_head', p.hash)
        await page.locator(`${p.table} .el-loading-mask`).first().waitFor()
        assert.equal((await page.locator(`${p.table} .el-table__empty-text`).innerText()).trim(), '')
        release()
        await rows(page, p).first().waitFor()
        await stop()
        const all = await rows(page, p).count()

        const search = page.getByPlaceholder(p.search)
        await search.fill('没有这样的记录')
        await search.press('Enter')
        await page.locator(`${p.table} .el-table__empty-text`, { hasText: p.noMatch }).waitFor()
        assert.match(await page.locator('.hw-total').innerText(), /共\s*0/)

        await search.hover()
        await page.locator('.hw-search .el-input__clear').click()
        await rows(page, p).first().waitFor()
        assert.equal(await rows(page, p).count(), all)
        assert.equal(await search.inputValue(), '')
      })
    })
  })
}
