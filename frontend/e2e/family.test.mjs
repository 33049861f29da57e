// The family and visit page in a real browser against the real program, as the social worker: a
// visit registered and its departure marked, a survey entered with the slider, the colours of
// low scores and the figures of both registers.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message, messageBox, statValue, tableRows } from './support/ui.mjs'

// env.api: the API signed in as the social worker
const env = sharedProgram({ api: 'social' })
const openFamily = (t, body) => env.signedIn(t, 'social', '#/family', body)

async function firstResident() {
  return (await env.api.get('/elder-options')).data[0]
}

describe('family page as the social worker', () => {
  test('registers a visit after the checks and marks the departure', async (t) => {
    const elder = await firstResident()
    const before = (await env.api.get('/visits?page_size=1')).data.stats.total
    await openFamily(t, async (page) => {
      const sent = []
      page.on('request', (r) => {
        if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/visits') sent.push(r.postDataJSON())
      })
      await tableRows(page, '.hw-visit-table').first().waitFor()
      assert.equal(await statValue(page, '探视记录'), `${before}条`)
      await reviewShot(page, 'family-page')

      await page.getByRole('button', { name: '新增探视登记' }).click()
      const box = dialog(page, '新增探视登记')
      await box.waitFor()
      assert.match(await formItem(box, '进入时间').locator('input').inputValue(), /^\d{4}-\d\d-\d\d \d\d:\d\d$/)
      await box.getByRole('button', { name: '保存登记' }).click()
      await message(page, '长者与来访人不能为空').waitFor()
      await choose(page, formItem(box, '长者').locator('.el-select'), `${elder.name}（${elder.elder_no}）`)
      await formItem(box, '探视人').locator('input').fill('周晓明')
      await formItem(box, '关系').locator('input').fill('外孙')
      await box.getByRole('button', { name: '保存登记' }).click()
      await message(page, '探视登记需填写联系电话').waitFor()
      await formItem(box, '联系电话').locator('input').fill('13800001111')
      await reviewShot(page, 'family-visit-dialog')
      await box.getByRole('button', { name: '保存登记' }).click()
      await message(page, '探视登记已保存').waitFor()
      await box.waitFor({ state: 'hidden' })
      assert.equal(sent.length, 1)
      assert.match(sent[0].in_at, /^\d{4}-\d\d-\d\d \d\d:\d\d:00$/)
      assert.equal(sent[0].type, '探视')

      const row = tableRows(page, '.hw-visit-table', '周晓明')
      await row.locator('.el-tag', { hasText: /^已登记$/ }).waitFor()
      assert.match(await row.innerText(), new RegExp(`${elder.name}[\\s\\S]*外孙[\\s\\S]*13800001111`))
      assert.equal(await statValue(page, '探视记录'), `${before + 1}条`)

      await row.getByRole('button', { name: '登记离院' }).click()
      const ask = messageBox(page, '离院登记')
      await ask.getByText('确认 周晓明 已离院？').waitFor()
      await ask.getByRole('button', { name: '确定' }).click()
      await message(page, '已登记离院').waitFor()
      await row.locator('.el-tag', { hasText: /^已离院$/ }).waitFor()
      assert.equal(await row.getByRole('button', { name: '登记离院' }).count(), 0)
      assert.match(await row.innerText(), /\n—\s*$/)
    })
    const stored = (await env.api.get('/visits?q=周晓明')).data.list[0]
    assert.equal(stored.status, '已离院')
    assert.match(stored.out_at, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/)
  })

  test('enters a survey with the slider; scores below 60 are in the danger colour', async (t) => {
    const [first, second] = (await env.api.get('/elder-options')).data
    const added = await env.api.post('/satisfactions', { elder_id: second.id, score: 60, feedback: '及格线' })
    assert.equal(added.code, 0, JSON.stringify(added))
    await openFamily(t, async (page) => {
      await page.getByRole('tab', { name: '满意度回访' }).click()
      const table = '.hw-survey-table'
      await tableRows(page, table, '及格线').waitFor()
      // The header button follows the open tab.
      await page.locator('.hw-page-actions').getByRole('button', { name: '新增满意度回访' }).click()
      const box = dialog(page, '新增满意度回访')
      await box.waitFor()
      const now = new Date()
      const quarter = `${now.getFullYear()}Q${Math.floor(now.getMonth() / 3) + 1}`
      assert.equal(await formItem(box, '季度').locator('input').inputValue(), quarter)
      const scoreInput = formItem(box, '评分').locator('.el-input-number input')
      assert.equal(await scoreInput.inputValue(), '90')
      // The slider, moved by its keys from the preset 90 down to 59.
      await formItem(box, '评分').locator('.el-slider__button-wrapper').focus()
      for (let i = 0; i < 31; i++) await page.keyboard.press('ArrowLeft')
      assert.equal(await scoreInput.inputValue(), '59')
      await box.getByRole('button', { name: '保存回访' }).click()
      await message(page, '请选择长者').waitFor()
      await choose(page, formItem(box, '长者').locator('.el-select'), `${first.name}（${first.elder_no}）`)
      await formItem(box, '家属反馈').locator('textarea').fill('夜间巡视不及时')
      await reviewShot(page, 'family-survey-dialog')
      await box.getByRole('button', { name: '保存回访' }).click()
      await message(page, '满意度回访已保存').waitFor()
      await box.waitFor({ state: 'hidden' })

      const low = tableRows(page, table, '夜间巡视不及时')
      await low.waitFor()
      const color = (row) => row.locator('.hw-score').evaluate((el) => getComputedStyle(el).color)
      assert.equal(await low.locator('.hw-score').innerText(), '59')
      assert.equal(await color(low), 'rgb(229, 72, 77)')
      assert.notEqual(await color(tableRows(page, table, '及格线')), 'rgb(229, 72, 77)')

      // The tab's line averages the loaded rows, the card all surveys; both rounded.
      const surveys = (await env.api.get('/satisfactions')).data
      const loaded = Math.round(surveys.reduce((s, r) => s + r.score, 0) / surveys.length)
      const all = (await env.api.get('/visits?page_size=1')).data.satisfaction
      await page.getByText(`季度回访平均分 ${loaded} 分，样本 ${all.count} 户；评分范围 0—100 分`).waitFor()
      assert.equal(await statValue(page, '满意度均分'), `${Math.round(all.avg_score)}分`)
      await reviewShot(page, 'family-surveys')
    })
  })
})
