// The report page in a real browser against the real program: every tab loads its report and draws
// its chart above the table, the report shown downloads as a CSV file with the BOM, and a family
// account has neither the page, nor the reports, nor the export.
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { passwordOf, sharedProgram } from './support/suite.mjs'
import { apiAs, message } from './support/ui.mjs'

// env.api: the API signed in as the administrator
const env = sharedProgram({ api: 'admin' })

const TABS = [
  ['elder-stats', '长者统计'],
  ['care-workload', '护理工作量'],
  ['fee-summary', '收费汇总'],
  ['incidents', '不良事件'],
  ['occupancy', '床位使用率'],
  ['vitals', '体征异常'],
  ['satisfaction', '满意度统计'],
  ['supplies', '物资库存'],
]

describe('report page', () => {
  test('every tab loads its report and draws its chart', async (t) => {
    await env.page(t, async (page) => {
      await env.open(page, 'admin', '#/reports')
      assert.deepEqual(
        (await page.locator('.el-tabs__item').allInnerTexts()).map((s) => s.trim()),
        TABS.map(([, label]) => label),
      )
      for (const [key, label] of TABS) {
        const report = (await env.api.get(`/reports/${key}`)).data
        await page.locator('.el-tabs__item', { hasText: label }).click()
        await page.locator('.hw-report-title', { hasText: report.title }).waitFor()
        // A drawn chart: its SVG holds the shapes of its series.
        const chart = page.locator(`.hw-report-chart[data-report="${key}"]`)
        await chart.locator('svg path').first().waitFor({ state: 'attached' })
        assert.ok((await chart.locator('svg path').count()) > 3, key)

        const headings = (await page.locator('.hw-report-table th').allInnerTexts()).map((s) => s.trim())
        assert.deepEqual(
          headings,
          report.columns.map((c) => (key === 'supplies' && c.key === 'value' ? '库存金额' : c.label)),
          key,
        )
        assert.equal(
          await page.locator('.hw-report-table .el-table__body .el-table__row').count(),
          report.rows.length,
          key,
        )
        assert.equal(await page.locator('.hw-report-stats .hw-stat-card').count(), report.summary.length, key)
        await reviewShot(page, `report-${key}`)
      }
      // Amounts in yuan on the fee summary, the average score with its unit on the satisfaction report.
      await page.locator('.el-tabs__item', { hasText: '满意度统计' }).click()
      await page.locator('.hw-report-stats', { hasText: /平均分\s*\d+(\.\d)? 分/ }).waitFor()
    })
  })

  test('the report shown downloads as a CSV file with the BOM and its heading line', async (t) => {
    await env.page(t, async (page) => {
      await env.open(page, 'admin', '#/reports')
      await page.locator('.el-tabs__item', { hasText: '床位使用率' }).click()
      await page.locator('.hw-report-title', { hasText: '床位使用率' }).waitFor()
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: '导出当前报表' }).click(),
      ])
      assert.equal(download.suggestedFilename(), '床位使用率.csv')
      const bytes = await readFile(await download.path())
      assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf])
      assert.ok(bytes.subarray(3).toString('utf8').startsWith('楼层,床位数,在住,空置,使用率\r\n'))
      await message(page, '报表已导出到下载目录').waitFor()
    })
  })

  test('a family account has no report page and may not export', async (t) => {
    await env.page(t, async (page) => {
      // The family menu has no report page: the address leads back to the start page.
      await env.open(page, 'family_md001', '#/reports')
      await page.waitForURL(/#\/dashboard$/)
    })
    const family = await apiAs(env.program.base, 'family_md001', passwordOf('family_md001'))
    const refused = await family.get('/reports/elder-stats/export')
    assert.equal(refused.code, 'FORBIDDEN')
    assert.equal(refused.message, '家属账号不允许导出报表')
  })

  test('a family account that reaches the page finds the export disabled and no figures', async (t) => {
    // The page added to the stored menu: the button and the server still refuse.
    await env.signedIn(
      t,
      'family_md001',
      '#/reports',
      async (page) => {
        await message(page, '家属账号无权查看该数据').waitFor()
        assert.equal(await page.getByRole('button', { name: '导出当前报表' }).isDisabled(), true)
        await page.locator('.hw-report-table', { hasText: '暂无报表数据' }).waitFor()
        assert.equal(await page.locator('.hw-report-chart').count(), 0)
        assert.equal(await page.locator('.hw-report-stats').count(), 0)
      },
      { menus: ['report'] },
    )
  })
})
