// The activity page in a real browser against the real program, as the social worker: the
// figures, scheduling an activity, registering one resident present and one absent with a
// reason, the registrations drawer, and deleting the activity after confirming.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message, messageBox, statValue, tableRows } from './support/ui.mjs'

// env.api: the API signed in as the social worker
const env = sharedProgram({ api: 'social' })
const openActivities = (t, body) => env.signedIn(t, 'social', '#/activities', body)
const TABLE = '.hw-activity-table'

describe('activity page as the social worker', () => {
  test('shows the figures and every activity with the actions its state allows', async (t) => {
    const { list, stats } = (await env.api.get('/activities')).data
    await openActivities(t, async (page) => {
      await tableRows(page, TABLE).first().waitFor()
      assert.equal(await tableRows(page, TABLE).count(), list.length)
      assert.match(await page.locator('.hw-filter-bar').innerText(), new RegExp(`共\\s*${list.length}\\s*场活动`))
      assert.equal(await statValue(page, '活动总数'), `${stats.total}场`)
      assert.equal(await statValue(page, '参与率'), `${((stats.actual * 100) / stats.expected).toFixed(1)}%`)
      for (const a of list) {
        const row = tableRows(page, TABLE, a.activity_no)
        assert.match(await row.innerText(), new RegExp(`${a.actual} / ${a.expected}\\s*人`))
        assert.equal(await row.getByRole('button', { name: '删除' }).count(), a.status === '待开始' ? 1 : 0, a.name)
      }
      await reviewShot(page, 'activities-page')
    })
  })

  test('schedules an activity, registers attendance, shows the registrations and deletes it', async (t) => {
    const [present, absent] = (await env.api.get('/elder-options')).data
    const name = '重阳节茶话会'
    await openActivities(t, async (page) => {
      await page.getByRole('button', { name: '新增活动' }).click()
      const box = dialog(page, '新增活动')
      await box.waitFor()
      assert.match(await formItem(box, '开始时间').locator('input').inputValue(), /^\d{4}-\d\d-\d\d \d\d:\d\d$/)
      await box.getByRole('button', { name: '保存活动' }).click()
      await message(page, '活动名称与开始时间不能为空').waitFor()
      await formItem(box, '活动名称').locator('input').fill(name)
      await choose(page, formItem(box, '活动类型').locator('.el-select'), '节日活动')
      await formItem(box, '活动地点').locator('input').fill('多功能厅')
      await reviewShot(page, 'activities-create-dialog')
      await box.getByRole('button', { name: '保存活动' }).click()
      await message(page, '活动已创建').waitFor()
      await box.waitFor({ state: 'hidden' })
      const row = tableRows(page, TABLE, name)
      await row.locator('.el-tag', { hasText: /^待开始$/ }).waitFor()
      assert.match(await row.innerText(), /节日活动 · 多功能厅[\s\S]*0 \/ 10\s*人/)

      // Present: the reason field stays hidden.
      await row.getByRole('button', { name: '签到' }).click()
      const signIn = dialog(page, '活动签到')
      await signIn.getByText(name).waitFor()
      assert.equal(await formItem(signIn, '缺席原因').count(), 0)
      await signIn.getByRole('button', { name: '保存签到' }).click()
      await message(page, '请选择参与长者').waitFor()
      await choose(page, formItem(signIn, '长者').locator('.el-select'), `${present.name}（${present.elder_no}）`)
      await signIn.getByRole('button', { name: '保存签到' }).click()
      await message(page, '签到已保存').waitFor()
      await signIn.waitFor({ state: 'hidden' })
      await row.getByText(/1 \/ 10/).waitFor()

      // Absent: the reason appears with "缺席", goes with "出席" and keeps what was typed.
      await row.getByRole('button', { name: '签到' }).click()
      await choose(page, formItem(signIn, '长者').locator('.el-select'), `${absent.name}（${absent.elder_no}）`)
      await signIn.getByText('缺席', { exact: true }).click()
      await formItem(signIn, '缺席原因').locator('input').fill('就医复查')
      await signIn.getByText('出席', { exact: true }).click()
      await formItem(signIn, '缺席原因').waitFor({ state: 'detached' })
      await signIn.getByText('缺席', { exact: true }).click()
      assert.equal(await formItem(signIn, '缺席原因').locator('input').inputValue(), '就医复查')
      await reviewShot(page, 'activities-sign-in-dialog')
      await signIn.getByRole('button', { name: '保存签到' }).click()
      await message(page, '签到已保存').last().waitFor()
      await signIn.waitFor({ state: 'hidden' })

      // A second registration of the same resident is refused by the server; the dialog stays.
      await row.getByRole('button', { name: '签到' }).click()
      await choose(page, formItem(signIn, '长者').locator('.el-select'), `${present.name}（${present.elder_no}）`)
      await signIn.getByRole('button', { name: '保存签到' }).click()
      await message(page, '该长者已登记参加此活动').waitFor()
      assert.ok(await signIn.isVisible())
      await signIn.getByRole('button', { name: '取消' }).click()
      await messageBox(page, '未保存的修改').getByRole('button', { name: '放弃修改' }).click()
      await signIn.waitFor({ state: 'hidden' })
      assert.match(await row.innerText(), /1 \/ 10\s*人/)

      await row.getByRole('button', { name: '参与记录' }).click()
      const drawer = page.locator('.el-drawer').filter({ hasText: `${name} · 参与记录` })
      await drawer.locator('.el-table__row').nth(1).waitFor()
      const joins = drawer.locator('.el-table__row')
      assert.match(await joins.nth(0).innerText(), new RegExp(`${present.name}[\\s\\S]*出席`))
      assert.match(await joins.nth(1).innerText(), new RegExp(`${absent.name}[\\s\\S]*缺席[\\s\\S]*就医复查`))
      await reviewShot(page, 'activities-joins-drawer')
      await page.keyboard.press('Escape')
      await drawer.waitFor({ state: 'hidden' })

      await row.getByRole('button', { name: '删除' }).click()
      const ask = messageBox(page, '删除确认')
      await ask.getByText(`确认删除活动“${name}”？`).waitFor()
      await ask.getByRole('button', { name: '取消' }).click()
      await ask.waitFor({ state: 'hidden' })
      assert.equal(await row.count(), 1)
      await row.getByRole('button', { name: '删除' }).click()
      await ask.getByRole('button', { name: '确定' }).click()
      await message(page, '已删除').waitFor()
      await row.waitFor({ state: 'detached' })
    })
    const left = (await env.api.get(`/activities?q=${encodeURIComponent(name)}`)).data.list
    assert.equal(left.length, 0)
  })

  test('shows the activities a page at a time, counting them all', async (t) => {
    for (let i = 1; i <= 55; i++) {
      const made = await env.api.post('/activities', { name: `手工课 ${i}`, start_at: '2025-06-01 09:00:00' })
      assert.equal(made.code, 0, JSON.stringify(made))
    }
    const count = (await env.api.get('/activities')).data.list.length
    await openActivities(t, async (page) => {
      await tableRows(page, TABLE).first().waitFor()
      assert.equal(await tableRows(page, TABLE).count(), 50)
      assert.match(await page.locator('.hw-filter-bar').innerText(), new RegExp(`共\\s*${count}\\s*场活动`))
      await page.locator('.el-pager li', { hasText: /^2$/ }).click()
      await page.locator('.el-pager li.is-active', { hasText: /^2$/ }).waitFor()
      // The oldest comes last: its row shows once the second page is in.
      await page.locator(`${TABLE} .hw-cell-main`, { hasText: /^手工课 1$/ }).waitFor()
      assert.equal(await tableRows(page, TABLE).count(), count - 50)
      // Filters still go to the server: one search finds its one activity.
      const box = page.getByPlaceholder('活动名称 / 地点 / 组织人')
      await box.fill('手工课 55')
      await box.press('Enter')
      await page.locator('.hw-filter-bar', { hasText: /共\s*1\s*场活动/ }).waitFor()
      assert.equal(await tableRows(page, TABLE).count(), 1)
    })
  })
})
