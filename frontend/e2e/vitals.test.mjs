// The vital-sign page in a real browser against the real program: a normal and an abnormal entry
// with their toasts and the red row, the handling of the abnormal one, and a resident's trend
// drawn with its bound lines, on the page and in the resident drawer.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message } from './support/ui.mjs'

// env.api: the API signed in as the nurse
const env = sharedProgram({ api: 'nurse' })

const openVitals = (page) => env.open(page, 'nurse', '#/vitals')

function vitalRows(page) {
  return page.locator('.hw-vital-table .el-table__body .el-table__row')
}

/** Waits until the trend inside `scope` has drawn its charts; the labels of the bound lines. */
async function drawnBounds(scope) {
  const chart = scope.locator('.hw-trend-cell[data-measure="bp"] .hw-trend-chart svg')
  await chart.waitFor()
  await scope.locator('.hw-trend-cell[data-measure="bp"] svg text', { hasText: '≥160' }).first().waitFor()
  return (await scope.locator('.hw-trend-cell svg text').allTextContents()).map((s) => s.trim())
}

describe('vital-sign page', () => {
  test('a normal and an abnormal entry, the red row and its handling', async (t) => {
    const elder = (await env.api.get('/elders?q=LR-0003')).data.list[0]
    await env.page(t, async (page) => {
      await openVitals(page)
      await vitalRows(page).first().waitFor()
      assert.match(await page.locator('.hw-filter-bar').innerText(), /阈值：血压 160\/100 · 体温 37.5/)

      await page.getByRole('button', { name: '录入体征' }).click()
      const box = dialog(page, '录入体征')
      await box.getByRole('button', { name: '保存体征' }).click()
      await message(page, '请选择长者').waitFor()
      await choose(page, formItem(box, '长者').locator('.el-select'), `${elder.name}（${elder.elder_no}）`)
      await reviewShot(page, 'vitals-entry-dialog')
      await box.getByRole('button', { name: '保存体征' }).click()
      await message(page, '体征已保存，指标正常').waitFor()
      await box.waitFor({ state: 'hidden' })

      await page.getByRole('button', { name: '录入体征' }).click()
      await choose(page, formItem(box, '长者').locator('.el-select'), `${elder.name}（${elder.elder_no}）`)
      await formItem(box, '收缩压').locator('input').fill('172')
      await formItem(box, '备注').locator('input').fill('<b>晨起</b>')
      await box.getByRole('button', { name: '保存体征' }).click()
      await message(page, '已保存，触发异常预警：血压 172/80 mmHg 超过阈值；<b>晨起</b>').waitFor()
      await box.waitFor({ state: 'hidden' })

      const red = vitalRows(page).filter({ hasText: '172/80' })
      await red.waitFor()
      assert.match((await red.getAttribute('class')) ?? '', /row-danger/)
      // The note is shown as typed, never as markup.
      await red.getByText('血压 172/80 mmHg 超过阈值；<b>晨起</b>').waitFor()
      await red.locator('.el-tag', { hasText: /^待处理$/ }).waitFor()
      await reviewShot(page, 'vitals-page-abnormal')

      await red.getByRole('button', { name: '处置' }).click()
      const handle = dialog(page, '异常处置登记')
      await handle.getByText('血压 172/80 mmHg 超过阈值；<b>晨起</b>').waitFor()
      await handle.getByRole('button', { name: '提交处置' }).click()
      await message(page, '请填写处置措施').waitFor()
      await handle.locator('textarea').fill('已通知医生，30 分钟后复测')
      await handle.getByRole('button', { name: '提交处置' }).click()
      await message(page, '处置已登记').waitFor()
      await red.locator('.el-tag', { hasText: /^已处置$/ }).waitFor()
      await red.getByText('已通知医生，30 分钟后复测').waitFor()
      assert.equal(await red.getByRole('button', { name: '处置' }).count(), 0)

      // The pending filter lists abnormal records not yet handled only.
      await choose(page, page.locator('.hw-filter-bar .el-select').first(), '仅待处理')
      await page.getByRole('button', { name: '查询' }).click()
      await vitalRows(page).first().waitFor()
      for (const text of await vitalRows(page).allInnerTexts()) assert.match(text, /待处理/)
    })
    const list = (await env.api.get(`/vitals?elder_id=${elder.id}`)).data.list
    assert.equal(list.length, 3)
  })

  test("a resident's trend is drawn with its bound lines, on the page and in the drawer", async (t) => {
    const elder = (await env.api.get('/elders?q=LR-0001')).data.list[0]
    await env.api.post('/vitals', { elder_id: elder.id, bp_sys: 165, bp_dia: 95, temp: 36.8, spo2: 91, glucose: 7.2 })
    await env.page(t, async (page) => {
      await openVitals(page)
      const row = vitalRows(page).filter({ hasText: elder.name }).first()
      await row.getByRole('button', { name: '趋势' }).click()
      const box = page.locator('.el-dialog:visible', { hasText: `体征趋势 · ${elder.name}` })
      const labels = await drawnBounds(box)
      for (const bound of ['≥160', '≥100', '<90', '<60', '<93', '>11.1', '<3.9', '>37.5']) {
        assert.ok(labels.includes(bound), `bound ${bound} in ${labels.join(' ')}`)
      }
      assert.match(await box.locator('.hw-trend-head').innerText(), /近 30 天 · 2 次测量 · 异常 2 次/)
      await reviewShot(page, 'vitals-trend-dialog')
      await box.getByText('365 天').click()
      await box.locator('.hw-trend-head', { hasText: '近 365 天' }).waitFor()
    })
    await env.page(t, async (page) => {
      await env.open(page, 'nurse', '#/elders')
      await page.locator('.el-table__row', { hasText: 'LR-0001' }).getByRole('button', { name: '详情' }).click()
      const drawer = page.locator('.el-drawer:visible')
      await drawer.getByText('体征趋势', { exact: true }).waitFor()
      await drawnBounds(drawer)
      await reviewShot(page, 'elders-drawer-trend')
      await page.keyboard.press('Escape')
      await drawer.waitFor({ state: 'hidden' })

      // A resident without readings.
      await page.locator('.el-table__row', { hasText: 'LR-0008' }).getByRole('button', { name: '详情' }).click()
      await page.locator('.el-drawer:visible').getByText('暂无体征记录').waitFor()
    })
  })

  test('the page at both window sizes', async (t) => {
    for (const size of [
      { width: 1440, height: 900 },
      { width: 1180, height: 740 },
    ]) {
      await env.page(
        t,
        async (page) => {
          await openVitals(page)
          await vitalRows(page).first().waitFor()
          await page.locator('.hw-focus-grid, .hw-empty').first().waitFor()
          await reviewShot(page, `vitals-page-${size.width}`)
        },
        { viewport: size },
      )
    }
  })
})
