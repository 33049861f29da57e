// The care-task page in a real browser against the real program: generating the day's tasks,
// confirming one with its observation, a supplementary record for a missed task, a handover note,
// and a caregiver's view of its own floor.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { dialog, fillDate, formItem, message } from './support/ui.mjs'

// env.api: the API signed in as a nurse
const env = sharedProgram({ api: 'nurse' })

const openTasks = (page, account = 'nurse') => env.open(page, account, '#/care-logs')
const taskRows = (page) => page.locator('.hw-task-table .el-table__body .el-table__row')

async function statCard(page, label) {
  const card = page.locator('.hw-stat-card').filter({ has: page.locator('.hw-stat-label', { hasText: label }) })
  return (await card.locator('.hw-stat-value').innerText()).replace(/\s+/g, '')
}

function localDay(offset = 0) {
  const d = new Date()
  d.setDate(d.getDate() + offset)
  const pad = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

async function tasksOf(date, query = '') {
  return (await env.api.get(`/care-tasks?date=${date}&page_size=200${query}`)).data
}

describe('care-task page as a nurse', () => {
  test("generates today's tasks from the plans in force, once", async (t) => {
    const before = (await tasksOf(localDay())).total
    await env.page(t, async (page) => {
      await openTasks(page)
      await taskRows(page).first().waitFor()
      assert.equal(await statCard(page, '当日任务'), `${before}项`)
      await page.getByRole('button', { name: '生成当日任务' }).click()
      const done = message(page, /已按照护计划生成 \d+ 项护理任务/)
      await done.waitFor()
      const created = Number(/(\d+) 项/.exec(await done.innerText())[1])
      assert.ok(created > 0)
      assert.equal((await tasksOf(localDay())).total, before + created)
      await page.locator('.hw-total b', { hasText: new RegExp(`^${before + created}$`) }).waitFor()
      assert.equal(await statCard(page, '当日任务'), `${before + created}项`)
      await reviewShot(page, 'care-logs-list')

      await page.getByRole('button', { name: '生成当日任务' }).click()
      await message(page, '已按照护计划生成 0 项护理任务').waitFor()
    })
  })

  test('confirms a task only with an observation', async (t) => {
    await env.page(t, async (page) => {
      await openTasks(page)
      const row = taskRows(page)
        .filter({ has: page.getByRole('button', { name: '确认执行' }) })
        .first()
      await row.waitFor()
      const item = (await row.locator('td').nth(2).innerText()).trim()
      const time = (await row.locator('td').nth(0).innerText()).trim()
      await row.getByRole('button', { name: '确认执行' }).click()
      const box = dialog(page, '护理执行确认')
      await box.waitFor()
      assert.match(await box.innerText(), new RegExp(item))
      await box.getByRole('button', { name: '确认已执行' }).click()
      await message(page, '观察结果为必填项').waitFor()
      await formItem(box, '观察结果（必填）').locator('textarea').fill('精神好，进食正常')
      await reviewShot(page, 'care-logs-confirm')
      await box.getByRole('button', { name: '确认已执行' }).click()
      await message(page, '护理任务已确认').waitFor()
      await box.waitFor({ state: 'hidden' })
      const done = taskRows(page).filter({ hasText: '精神好，进食正常' })
      await done.waitFor()
      assert.match(await done.innerText(), new RegExp(`${time}[\\s\\S]*${item}[\\s\\S]*已完成[\\s\\S]*苏晓丽`))
    })
  })

  test('files a supplementary record for a missed task and keeps the missed row', async (t) => {
    const yesterday = localDay(-1)
    const generated = await env.api.post('/care-tasks/generate', { date: yesterday })
    assert.equal(generated.code, 0, JSON.stringify(generated))
    await env.page(t, async (page) => {
      await openTasks(page)
      await fillDate(page.locator('.hw-filter-bar .hw-day-filter'), yesterday)
      // Yesterday's tasks were never confirmed: the refresh has marked them missed.
      const missed = taskRows(page)
        .filter({ has: page.getByRole('button', { name: '补录' }) })
        .first()
      await missed.waitFor()
      assert.match(await missed.innerText(), /漏项/)
      assert.equal(await missed.getByRole('button', { name: '确认执行' }).count(), 1)
      const time = (await missed.locator('td').nth(0).innerText()).trim()
      const item = (await missed.locator('td').nth(2).innerText()).trim()
      await missed.getByRole('button', { name: '补录' }).click()
      const box = dialog(page, '漏项补录')
      await box.waitFor()
      assert.equal(await formItem(box, '补录执行时间').locator('input').inputValue(), `${yesterday} ${time}:00`)
      await box.getByRole('button', { name: '提交补录' }).click()
      await message(page, '观察结果与补录原因均为必填项').waitFor()
      await formItem(box, '观察结果').locator('textarea').fill('已协助完成，皮肤完好')
      await formItem(box, '补录原因').locator('textarea').fill('交接遗漏')
      await reviewShot(page, 'care-logs-supplement')
      await box.getByRole('button', { name: '提交补录' }).click()
      await message(page, '补录已提交，原记录已保留').waitFor()
      await box.waitFor({ state: 'hidden' })

      const record = taskRows(page).filter({ hasText: '已协助完成，皮肤完好' })
      await record.waitFor()
      assert.match(await record.innerText(), new RegExp(`${time}[\\s\\S]*${item}[\\s\\S]*补录[\\s\\S]*已完成`))
    })
    const day = await tasksOf(yesterday)
    const original = day.list.filter((r) => r.status === '已补录')
    assert.equal(original.length, 1)
    const added = day.list.find((r) => r.is_supplement === 1)
    assert.ok(added.task_no.startsWith(`${original[0].task_no}-B`), added.task_no)
    assert.equal(added.supplement_reason, '交接遗漏')
    assert.equal(day.stats.supplement, 1)
  })

  test('files a handover note', async (t) => {
    await env.page(t, async (page) => {
      await openTasks(page)
      await page.getByRole('button', { name: '填写交班记录' }).click()
      const box = dialog(page, '填写交班记录')
      await box.waitFor()
      await box.getByRole('button', { name: '提交交班' }).click()
      await message(page, '请至少填写重点长者或待处理事项').waitFor()
      await formItem(box, '重点长者').locator('textarea').fill('302 李德明 夜间咳嗽，需复测体温')
      await formItem(box, '药品/耗材余量').locator('input').fill('降压药剩余 3 天量')
      await reviewShot(page, 'care-logs-handover')
      await box.getByRole('button', { name: '提交交班' }).click()
      await message(page, '交班记录已保存').waitFor()
      await box.waitFor({ state: 'hidden' })
      const row = page.locator('.hw-handover-panel .el-table__row').filter({ hasText: '302 李德明' })
      await row.waitFor()
      assert.match(await row.innerText(), /早班[\s\S]*降压药剩余 3 天量[\s\S]*苏晓丽/)
      await row.scrollIntoViewIfNeeded()
      await reviewShot(page, 'care-logs-handovers')
    })
  })
})

describe('care-task page as a caregiver', () => {
  test('lists only the tasks of the own floor', async (t) => {
    const rooms = new Set(
      (await env.api.get('/rooms')).data.filter((r) => r.floor === '3 楼东区').map((r) => `${r.room_no}房`),
    )
    await env.page(t, async (page) => {
      await openTasks(page, 'caregiver')
      await taskRows(page).first().waitFor()
      const subs = await page.locator('.hw-task-table .el-table__body .hw-cell-sub').allInnerTexts()
      assert.ok(subs.length > 0)
      for (const s of subs) assert.ok(rooms.has(s.split(' · ')[0].trim()), s)
      const all = (await tasksOf(localDay())).total
      const shown = Number((await page.locator('.hw-total b').innerText()).trim())
      assert.ok(shown < all, `${shown} of ${all}`)
      // The day's figures are the institution's.
      assert.equal(await statCard(page, '当日任务'), `${all}项`)
      await reviewShot(page, 'care-logs-caregiver')
    })
  })
})
