// The incident page in a real browser against the real program, as a nurse: an incident
// reported, the guardian's notification registered, a cause analysis filed and the incident
// closed with its actions verified; and the notification column of old unnotified incidents.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message } from './support/ui.mjs'

// env.api: the API signed in as the nurse
const env = sharedProgram({ api: 'nurse' })

const openIncidents = (page) => env.open(page, 'nurse', '#/incidents')

function incidentRow(page, text) {
  return page.locator('.hw-incident-table .el-table__body .el-table__row', { hasText: text })
}

async function search(page, text) {
  const box = page.getByPlaceholder('事件编号 / 长者 / 地点 / 描述')
  await box.fill(text)
  await box.press('Enter')
}

/** "YYYY-MM-DD HH:MM:SS" of a local moment `hours` ago. */
function hoursAgo(hours) {
  const d = new Date(Date.now() - hours * 3600_000)
  const pad = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:00`
}

describe('incident page as a nurse', () => {
  test('reports, notifies, analyses and closes an incident', async (t) => {
    const elder = (await env.api.get('/elders?q=LR-0003')).data.list[0]
    const description = '浴室门口滑倒，左腕擦伤，已消毒包扎'
    await env.page(t, async (page) => {
      await openIncidents(page)
      await incidentRow(page, 'SJ-0001').waitFor()
      await reviewShot(page, 'incidents-page')

      // report
      await page.getByRole('button', { name: '上报不良事件' }).click()
      const report = dialog(page, '上报不良事件')
      assert.match(await formItem(report, '发生时间').locator('input').inputValue(), /^\d{4}-\d\d-\d\d \d\d:\d\d$/)
      await report.getByRole('button', { name: '提交上报' }).click()
      await message(page, '事件类型、发生时间与经过描述不能为空').waitFor()
      await choose(page, formItem(report, '事件等级').locator('.el-select'), 'Ⅱ级')
      await report.getByText('Ⅰ/Ⅱ级事件须在 24 小时内告知监护人并启动原因分析与整改。').waitFor()
      await choose(page, formItem(report, '关联长者').locator('.el-select'), `${elder.name}（${elder.elder_no}）`)
      await formItem(report, '发生地点').locator('input').fill('2 楼浴室')
      await formItem(report, '事件经过').locator('textarea').fill(description)
      await reviewShot(page, 'incidents-report-dialog')
      await report.getByRole('button', { name: '提交上报' }).click()
      await message(page, '事件已上报').waitFor()
      await report.waitFor({ state: 'hidden' })
      const row = incidentRow(page, description)
      await row.waitFor()
      assert.match(await row.innerText(), /SJ-0007[\s\S]*跌倒[\s\S]*Ⅱ级[\s\S]*201房[\s\S]*待告知[\s\S]*待处理/)

      // notify
      await row.getByRole('button', { name: '告知' }).click()
      const notify = dialog(page, '监护人告知登记')
      await notify.getByRole('button', { name: '确认已告知' }).click()
      await message(page, '请填写告知对象').waitFor()
      await formItem(notify, '告知对象').locator('input').fill('王建军（儿子）')
      await formItem(notify, '告知说明').locator('textarea').fill('电话告知，家属已知悉')
      await notify.getByRole('button', { name: '确认已告知' }).click()
      await message(page, '告知登记完成').waitFor()
      await row.locator('.el-tag', { hasText: /^已告知$/ }).waitFor()
      assert.equal(await row.getByRole('button', { name: '告知' }).count(), 0)

      // analyse
      await row.getByRole('button', { name: '原因分析' }).click()
      const analysis = dialog(page, '原因分析与整改措施')
      await formItem(analysis, '原因分析').locator('textarea').fill('地面湿滑，未放置防滑垫')
      await analysis.getByRole('button', { name: '保存整改' }).click()
      await message(page, '原因分析与整改措施不能为空').waitFor()
      await formItem(analysis, '整改措施').locator('textarea').fill('浴室门口铺设防滑垫并张贴提示')
      await formItem(analysis, '责任人').locator('input').fill('张护长')
      await analysis.getByRole('button', { name: '保存整改' }).click()
      await message(page, '整改记录已保存，事件进入整改中').waitFor()
      await row.locator('.el-tag', { hasText: /^整改中$/ }).waitFor()

      // close: a blank conclusion is refused in the box
      await row.getByRole('button', { name: '闭环' }).click()
      const prompt = page.locator('.el-message-box', { hasText: '请输入验收结论（必填）' })
      await prompt.getByRole('button', { name: '确定' }).click()
      await prompt.getByText('验收结论不能为空').waitFor()
      await prompt.locator('input').fill('防滑垫已铺设，复查合格')
      await prompt.getByRole('button', { name: '确定' }).click()
      await message(page, '事件已闭环').waitFor()
      await row.locator('.el-tag', { hasText: /^已闭环$/ }).waitFor()
      assert.equal(await row.getByRole('button', { name: '原因分析' }).count(), 0)
      assert.equal(await row.getByRole('button', { name: '闭环' }).count(), 0)

      // the record
      await row.getByRole('button', { name: '整改记录' }).click()
      const drawer = page.locator('.el-drawer', { hasText: 'SJ-0007 · 整改记录' })
      await drawer.locator('.el-table__row', { hasText: '地面湿滑' }).waitFor()
      assert.match(await drawer.innerText(), /王建军（儿子）/)
      assert.match(await drawer.locator('.el-table__row').innerText(), /张护长[\s\S]*已验收/)
      await reviewShot(page, 'incidents-actions-drawer')
    })
    const stored = (await env.api.get('/incidents?q=SJ-0007')).data.list[0]
    assert.equal(stored.status, '已闭环')
    assert.equal(stored.notice_receiver, '王建军（儿子）')
    assert.match(stored.description, /；告知记录：电话告知，家属已知悉；告知记录：防滑垫已铺设，复查合格$/)
  })

  test('marks unnotified serious incidents older than a day as overdue', async (t) => {
    const old = { type: '烫伤', occur_at: hoursAgo(30), description: '热水袋烫伤未告知' }
    const serious = await env.api.post('/incidents', { ...old, level: 'Ⅱ级' })
    const minor = await env.api.post('/incidents', { ...old, level: 'Ⅲ级', description: '轻微烫红未告知' })
    assert.equal(serious.code, 0)
    assert.equal(minor.code, 0)
    await env.page(t, async (page) => {
      await openIncidents(page)
      await search(page, '未告知')
      const overdue = incidentRow(page, '热水袋烫伤未告知')
      await overdue.locator('.el-tag', { hasText: /^超时未告知$/ }).waitFor()
      assert.match(await incidentRow(page, '轻微烫红未告知').innerText(), /待告知/)
      const card = page.locator('.hw-stat-card', { hasText: '告知超时' })
      assert.equal((await card.locator('.hw-stat-value').innerText()).replace(/\s+/g, ''), '1起')
      await page.setViewportSize({ width: 1180, height: 740 })
      await reviewShot(page, 'incidents-page-small')
    })
  })
})
