// The staff page in a real browser against the real program, as the head of nursing: a staff
// member added with an expiring certificate and edited, and roster entries for the day shown and
// for another day.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, fillDate, formItem, message, statValue, tableRows } from './support/ui.mjs'

// env.api: the API signed in as the head of nursing
const env = sharedProgram({ api: 'nurse_head' })
const openStaff = (t, body) => env.signedIn(t, 'nurse_head', '#/staff', body)

function dayText(offset) {
  const d = new Date()
  d.setDate(d.getDate() + offset)
  const pad = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

describe('staff page as the head of nursing', () => {
  test('adds a staff member whose certificate is expiring, then edits the phone', async (t) => {
    const before = (await env.api.get('/staff')).data
    const expires = dayText(30)
    await openStaff(t, async (page) => {
      const table = '.hw-staff-table'
      await tableRows(page, table).first().waitFor()
      assert.equal(await statValue(page, '证照临期'), `${before.expiring.count}人`)
      assert.equal(await statValue(page, '员工总数'), `${before.stats.total}人`)
      await reviewShot(page, 'staff-page')

      await page.locator('.hw-page-actions').getByRole('button', { name: '新增员工' }).click()
      const box = dialog(page, '新增员工')
      await box.waitFor()
      assert.equal(await formItem(box, '证照类型').locator('input').inputValue(), '养老护理员证')
      await box.getByRole('button', { name: '保存员工' }).click()
      await message(page, '姓名与岗位不能为空').waitFor()
      await formItem(box, '姓名').locator('input').fill('林晓燕')
      await formItem(box, '负责楼层').locator('input').fill('3F')
      await choose(page, formItem(box, '固定班次').locator('.el-select'), '夜班')
      await fillDate(formItem(box, '证照到期'), expires)
      await formItem(box, '联系电话').locator('input').fill('13900002222')
      await reviewShot(page, 'staff-dialog')
      await box.getByRole('button', { name: '保存员工' }).click()
      await message(page, '员工已新增').waitFor()
      await box.waitFor({ state: 'hidden' })

      const row = tableRows(page, table, '林晓燕')
      await row.waitFor()
      assert.match(await row.innerText(), /YG-\d{3}[\s\S]*护理员[\s\S]*3F[\s\S]*夜班[\s\S]*养老护理员证/)
      // Within 60 days: the expiry in the warning colour.
      const expiry = row.getByText(`到期 ${expires}`)
      assert.equal(await expiry.evaluate((el) => getComputedStyle(el).color), 'rgb(245, 158, 11)')
      assert.equal(await statValue(page, '证照临期'), `${before.expiring.count + 1}人`)

      await row.getByRole('button', { name: '编辑' }).click()
      const edit = dialog(page, '编辑员工')
      assert.equal(await formItem(edit, '姓名').locator('input').inputValue(), '林晓燕')
      assert.equal(await formItem(edit, '证照到期').locator('input').inputValue(), expires)
      await formItem(edit, '联系电话').locator('input').fill('13900003333')
      await edit.getByRole('button', { name: '保存员工' }).click()
      await message(page, '员工信息已更新').waitFor()
      await row.getByText('13900003333').waitFor()
    })
  })

  test('rosters a staff member; an entry for another day leaves the table as it is', async (t) => {
    const member = (await env.api.get('/staff')).data.list.find((s) => s.status === '在岗')
    await openStaff(t, async (page) => {
      await page.getByRole('tab', { name: '三班排班' }).click()
      const table = '.hw-roster-table'
      const today = await env.api.get(`/schedules?date=${dayText(0)}`)
      const shown = today.data.length
      await page.getByText(`当天共 ${shown} 条排班`).waitFor()
      assert.equal(await statValue(page, '今日在岗'), `${shown}人次`)

      await page.locator('.hw-page-actions').getByRole('button', { name: '新增排班' }).click()
      const box = dialog(page, '新增排班')
      await box.waitFor()
      assert.equal(await formItem(box, '排班日期').locator('input').inputValue(), dayText(0))
      await box.getByRole('button', { name: '保存排班' }).click()
      await message(page, '请选择员工与班次').waitFor()
      await choose(page, formItem(box, '员工').locator('.el-select'), `${member.name}（${member.post}）`)
      await choose(page, formItem(box, '班次').locator('.el-select'), '中班（15:00—23:00）')
      await formItem(box, '负责楼层').locator('input').fill('2F')
      await formItem(box, '班组长').locator('.el-switch').click()
      await reviewShot(page, 'staff-roster-dialog')
      await box.getByRole('button', { name: '保存排班' }).click()
      await message(page, '排班已保存').waitFor()
      await box.waitFor({ state: 'hidden' })
      await page.getByText(`当天共 ${shown + 1} 条排班`).waitFor()
      const entry = tableRows(page, table, '2F').filter({ hasText: member.name })
      assert.match(await entry.innerText(), /中班[\s\S]*2F[\s\S]*班组长/)
      // Shift leaders come first.
      const leaders = await tableRows(page, table).evaluateAll((rows) =>
        rows.map((r) => (r.querySelector('.el-tag') ? 1 : 0)),
      )
      assert.deepEqual(
        leaders,
        [...leaders].sort((a, b) => b - a),
      )
      await reviewShot(page, 'staff-roster')

      // The same person and shift again: the server refuses, the dialog stays open.
      await page.locator('.hw-page-actions').getByRole('button', { name: '新增排班' }).click()
      await choose(page, formItem(box, '员工').locator('.el-select'), `${member.name}（${member.post}）`)
      await choose(page, formItem(box, '班次').locator('.el-select'), '中班（15:00—23:00）')
      await box.getByRole('button', { name: '保存排班' }).click()
      await message(page, '该员工当天该班次已排班').waitFor()

      // Another day: saved, and the roster of the day shown is not asked for again.
      let reloads = 0
      page.on('request', (r) => {
        if (r.method() === 'GET' && new URL(r.url()).pathname === '/api/schedules') reloads++
      })
      await fillDate(formItem(box, '排班日期'), dayText(1))
      await box.getByRole('button', { name: '保存排班' }).click()
      await message(page, '排班已保存').last().waitFor()
      await box.waitFor({ state: 'hidden' })
      assert.equal(reloads, 0)
      assert.equal(await tableRows(page, table).count(), shown + 1)
    })
    const tomorrow = (await env.api.get(`/schedules?date=${dayText(1)}`)).data
    assert.ok(tomorrow.some((s) => s.staff_id === member.id && s.shift === '中班'))
  })
})
