// The start page in a real browser against the real program: the figures, lists and to-do items
// the API answers, and the ways out of it — a stat card, a to-do button and a shortcut that opens
// the admission form on arrival.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { passwordOf, sharedProgram } from './support/suite.mjs'
import { apiAs, dialog } from './support/ui.mjs'

// env.api: the API signed in as the administrator
const env = sharedProgram({ api: 'admin' })

const money = (fen) => `¥${(fen / 100).toLocaleString('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`

/** The value line of the stat card labelled `label`. */
function cardValue(page, label) {
  return page
    .locator('.hw-dash-card', { has: page.locator('.hw-stat-label', { hasText: label }) })
    .locator('.hw-stat-value')
}

async function openBoard(page, account = 'admin') {
  await env.open(page, account, '#/dashboard')
  // The week's columns come with the answer.
  await page.locator('.hw-dash-day').first().waitFor()
}

describe('start page', () => {
  test('shows the figures, the week, the latest work and the to-do items of the API', async (t) => {
    const d = (await env.api.get('/dashboard')).data
    const m = d.metrics
    await env.page(t, async (page) => {
      await openBoard(page)
      assert.match(
        await page.locator('.hw-dash-today').innerText(),
        /^\d{4}年\d{1,2}月\d{1,2}日 星期[日一二三四五六] · .+（.+）$/,
      )

      const want = {
        在住长者: `${m.residents}人`,
        今日在岗: `${m.staff_on}人`,
        待执行护理: `${Math.max(0, m.task_total - m.task_done)}项`,
        体征异常: `${m.abnormal}人`,
        本月新入住: `${m.new_in}人`,
        护理等级: `${m.levels}档`,
        本月收费: money(m.receivable),
        家属满意度: `${m.satisfaction}分`,
      }
      for (const [label, value] of Object.entries(want))
        assert.equal((await cardValue(page, label).innerText()).replace(/\s+/g, ''), value, label)
      const residents = page.locator('.hw-dash-card', { hasText: '在住长者' })
      assert.match(await residents.innerText(), new RegExp(`床位 ${m.beds} 张 · 入住率 ${m.occupancy.toFixed(1)}%`))
      const abnormalColour = await cardValue(page, '体征异常').evaluate((el) => getComputedStyle(el).color)
      if (m.abnormal > 0) assert.equal(abnormalColour, 'rgb(229, 72, 77)')

      const days = page.locator('.hw-dash-day')
      assert.equal(await days.count(), 7)
      for (let i = 0; i < 7; i++) {
        const text = await days.nth(i).innerText()
        assert.match(text, new RegExp(`${d.trend[i].rate}%[\\s\\S]*${d.trend[i].label}`))
      }
      const recent = page.locator('.hw-dash-recent .el-table__body .el-table__row')
      assert.equal(await recent.count(), d.recent.length)
      if (d.recent.length) assert.match(await recent.first().innerText(), new RegExp(d.recent[0].item_name))

      assert.deepEqual(
        (await page.locator('.hw-dash-todo-title').allInnerTexts()).map((s) => s.trim()),
        d.todos.map((x) => x.title),
      )
      assert.match(
        await page.locator('.hw-panel', { hasText: '今日待办' }).locator('.el-tag').innerText(),
        new RegExp(`^${d.todos.length} 项$`),
      )
      assert.deepEqual(
        (await page.locator('.hw-dash-entry-label').allInnerTexts()).map((s) => s.trim()),
        ['新增长者', '床位分配', '护理执行', '医嘱录入', '体征录入', '月度结算'],
      )
      assert.equal(await page.locator('.hw-dash-level').count(), d.levels.length)
      await reviewShot(page, 'dashboard')
    })
  })

  test('a card, a to-do button and a shortcut open their pages', async (t) => {
    const todos = (await env.api.get('/dashboard')).data.todos
    assert.ok(todos.length > 0, 'the demonstration data raises to-do items')
    const routes = {
      carelog: '/care-logs',
      vital: '/vitals',
      med: '/meds',
      incident: '/incidents',
      fee: '/finance',
      careplan: '/care-plans',
    }
    await env.page(t, async (page) => {
      await openBoard(page)
      await page.locator('.hw-dash-card', { hasText: '家属满意度' }).click()
      await page.waitForURL(/#\/family$/)

      await page.goBack()
      const first = page.locator('.hw-dash-todo').first()
      await first.getByRole('button', { name: todos[0].action }).click()
      await page.waitForURL(new RegExp(`#${routes[todos[0].page]}$`))

      await page.goBack()
      await page.locator('.hw-dash-entry', { hasText: '新增长者' }).click()
      await page.waitForURL(/#\/elders\?action=create$/)
      await dialog(page, '新增长者档案').waitFor()
    })
  })

  test('a family account sees its own resident’s care and no way into pages it does not have', async (t) => {
    const family = await apiAs(env.program.base, 'family_md001', passwordOf('family_md001'))
    const own = (await family.get('/dashboard')).data
    const elder = (await family.get('/elders/1')).data.elder
    assert.ok(own.recent.length > 0)
    await env.page(t, async (page) => {
      await openBoard(page, 'family_md001')
      const rows = page.locator('.hw-dash-recent .el-table__body .el-table__row')
      assert.equal(await rows.count(), own.recent.length)
      for (const text of await rows.allInnerTexts()) assert.match(text, new RegExp(elder.name))
      // Staff and care pages are not in the family menu: their card is no link, their to-do has no button.
      assert.equal(await page.locator('.hw-dash-card.is-link', { hasText: '今日在岗' }).count(), 0)
      assert.equal(await page.locator('.hw-dash-card.is-link', { hasText: '在住长者' }).count(), 1)
      for (const todo of own.todos.filter((x) => x.page !== 'fee'))
        assert.equal(await page.locator('.hw-dash-todo', { hasText: todo.title }).getByRole('button').count(), 0)
      assert.equal(await page.locator('.hw-dash-entry', { hasText: '床位分配' }).isDisabled(), true)
    })
  })
})
