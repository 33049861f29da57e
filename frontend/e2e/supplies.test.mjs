// The supply page in a real browser against the real program, as the storekeeper: an item added
// with its opening stock and a price in yuan, stock received and issued until it falls below the
// safety stock, an issue larger than the stock refused, and the low-stock filter.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message, statValue, tableRows } from './support/ui.mjs'

// env.api: the API signed in as the storekeeper
const env = sharedProgram({ api: 'supply' })
const openSupplies = (t, body) => env.signedIn(t, 'supply', '#/supplies', body)
const TABLE = '.hw-supply-table'
const RED = 'rgb(229, 72, 77)'

describe('supply page as the storekeeper', () => {
  test('adds an item, receives and issues stock and shows the warning below safety stock', async (t) => {
    const before = (await env.api.get('/supplies')).data.stats
    await openSupplies(t, async (page) => {
      await tableRows(page, TABLE).first().waitFor()
      assert.equal(await statValue(page, '库存预警'), `${before.warning}种`)
      await reviewShot(page, 'supplies-page')

      await page.getByRole('button', { name: '新增物资' }).click()
      const box = dialog(page, '新增物资')
      await box.waitFor()
      assert.equal(await formItem(box, '单位').locator('input').inputValue(), '包')
      assert.equal(await formItem(box, '安全库存').locator('input').inputValue(), '10')
      await box.getByRole('button', { name: '保存物资' }).click()
      await message(page, '物资名称不能为空').waitFor()
      await formItem(box, '物资名称').locator('input').fill('医用棉签')
      await formItem(box, '规格').locator('input').fill('100 支/包')
      await formItem(box, '库存数量').locator('input').fill('12')
      await formItem(box, '单价（元）').locator('input').fill('3.5')
      await formItem(box, '供应商').locator('input').fill('康宁医疗')
      await reviewShot(page, 'supplies-item-dialog')
      await box.getByRole('button', { name: '保存物资' }).click()
      await message(page, '物资已新增，期初库存已入库').waitFor()
      await box.waitFor({ state: 'hidden' })

      const row = tableRows(page, TABLE, '医用棉签')
      await row.locator('.el-tag', { hasText: /^正常$/ }).waitFor()
      assert.match(await row.innerText(), /100 支\/包[\s\S]*12 包[\s\S]*10 包[\s\S]*¥3\.50[\s\S]*康宁医疗/)
      const flows = page.locator('.hw-flow-panel .el-table__body-wrapper .el-table__row')
      await flows.filter({ hasText: '新增物资期初入库' }).filter({ hasText: '医用棉签' }).waitFor()
      assert.equal(await statValue(page, '今日出入库'), '1笔')

      // Receive 3: the dialog opened by "入库" is a receipt.
      await row.getByRole('button', { name: '入库' }).click()
      const receipt = dialog(page, '物资入库')
      await receipt.getByText('（当前库存 12 包）').waitFor()
      assert.ok(await receipt.getByRole('radio', { name: '入库' }).isChecked())
      await formItem(receipt, '数量').locator('input').fill('3')
      await formItem(receipt, '批次号').locator('input').fill('MQ-2026-01')
      await receipt.getByRole('button', { name: '确认入库' }).click()
      await message(page, '入库成功，当前库存 15 包').waitFor()
      await receipt.waitFor({ state: 'hidden' })
      await row.getByText(/^15$/).waitFor()

      // Issue: the type follows the link; an empty quantity is stopped here, too much by the server.
      await row.getByRole('button', { name: '出库' }).click()
      const issue = dialog(page, '物资出库')
      await issue.getByText('（当前库存 15 包）').waitFor()
      await formItem(issue, '数量').locator('input').fill('')
      await issue.getByRole('button', { name: '确认出库' }).click()
      await message(page, '数量必须大于 0').waitFor()
      await formItem(issue, '数量').locator('input').fill('100')
      await issue.getByRole('button', { name: '确认出库' }).click()
      await message(page, '出库/报损数量不能超过当前库存').waitFor()
      assert.ok(await issue.isVisible())
      await formItem(issue, '数量').locator('input').fill('6')
      await formItem(issue, '备注').locator('input').fill('三楼护理站领用')
      await reviewShot(page, 'supplies-flow-dialog')
      await issue.getByRole('button', { name: '确认出库' }).click()
      await message(page, '出库成功，当前库存 9 包').waitFor()
      await issue.waitFor({ state: 'hidden' })

      // 9 < 10: the stock in red, the tag and the warning figure.
      await row.locator('.el-tag', { hasText: /^低于安全库存$/ }).waitFor()
      assert.equal(await row.locator('.hw-stock').innerText(), '9')
      assert.equal(await row.locator('.hw-stock').evaluate((el) => getComputedStyle(el).color), RED)
      assert.equal(await statValue(page, '库存预警'), `${before.warning + 1}种`)
      const warning = page.locator('.hw-stat-card', { hasText: '库存预警' }).locator('.hw-stat-value')
      assert.equal(await warning.evaluate((el) => getComputedStyle(el).color), RED)
      await flows
        .filter({ hasText: '三楼护理站领用' })
        .locator('.el-tag', { hasText: /^出库$/ })
        .waitFor()
      assert.equal(await statValue(page, '今日出入库'), '3笔')

      // Switching the type renames the dialog and its button.
      await row.getByRole('button', { name: '出库' }).click()
      await dialog(page, '物资出库').getByText('报损', { exact: true }).click()
      const writeOff = dialog(page, '物资报损')
      await writeOff.getByRole('button', { name: '确认报损' }).waitFor()
      await writeOff.getByRole('button', { name: '取消' }).click()
      await page.getByRole('button', { name: '放弃修改' }).click()

      await choose(page, page.locator('.hw-filter-bar .el-select').nth(1), '预警')
      await page.getByRole('button', { name: '查询' }).click()
      await page.getByText(`共 ${before.warning + 1} 种物资`).waitFor()
      for (const text of await tableRows(page, TABLE).locator('.el-tag').allInnerTexts()) {
        assert.equal(text, '低于安全库存')
      }
    })
    const item = (await env.api.get('/supplies?q=医用棉签')).data.list[0]
    assert.deepEqual([item.qty, item.price, item.safe_qty], [9, 350, 10])
  })

  test('a reader sees the stock and the flows without the writing controls', async (t) => {
    // The nurse may read supplies but not move stock.
    await env.signedIn(
      t,
      'nurse',
      '#/supplies',
      async (page) => {
        await tableRows(page, TABLE).first().waitFor()
        await page.locator('.hw-flow-panel .el-table__row').first().waitFor()
        assert.equal(await page.getByRole('button', { name: '新增物资' }).count(), 0)
        assert.equal(await tableRows(page, TABLE).getByRole('button').count(), 0)
        assert.equal(await page.locator(`${TABLE} th`, { hasText: '操作' }).count(), 0)
      },
      { menus: ['supply'] },
    )
  })
})
