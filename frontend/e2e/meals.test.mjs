// The meal page in a real browser against the real program, as the dietitian: a meal order
// placed and delivered, another deleted, a menu added, and a food sample whose batch number and
// expiry follow the clock.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message, messageBox, statValue, tableRows } from './support/ui.mjs'

// env.api: the API signed in as the dietitian
const env = sharedProgram({ api: 'dietitian' })
const openMeals = (t, body) => env.signedIn(t, 'dietitian', '#/meals', body)

describe('meal page as the dietitian', () => {
  test('places a meal order and confirms its delivery; deletes a waiting one', async (t) => {
    const before = (await env.api.get('/meals')).data.stats
    const spare = await env.api.post('/meals', { meal_type: '加餐', meal_name: '水果拼盘', qty: 5 })
    assert.equal(spare.code, 0, JSON.stringify(spare))
    await openMeals(t, async (page) => {
      const table = '.hw-order-table'
      await tableRows(page, table, '水果拼盘').waitFor()
      assert.equal(await statValue(page, '配餐单'), `${before.total + 1}单`)
      await reviewShot(page, 'meals-page')

      await page.locator('.hw-page-actions').getByRole('button', { name: '新增配餐单' }).click()
      const box = dialog(page, '新增配餐单')
      await box.waitFor()
      assert.equal(await formItem(box, '餐别名称').locator('input').inputValue(), '普通餐')
      assert.equal(await formItem(box, '份数').locator('input').inputValue(), '8')
      assert.equal(await formItem(box, '供餐时间').locator('input').inputValue(), '07:30')
      await formItem(box, '餐别名称').locator('input').fill('')
      await box.getByRole('button', { name: '保存配餐单' }).click()
      await message(page, '餐别名称与份数不能为空').waitFor()
      await choose(page, formItem(box, '餐次').locator('.el-select'), '晚餐')
      await formItem(box, '餐别名称').locator('input').fill('控糖软食餐')
      await formItem(box, '适用人群').locator('input').fill('糖尿病长者')
      await formItem(box, '份数').locator('input').fill('12')
      await formItem(box, '供餐时间').locator('input').fill('17:30')
      await formItem(box, '菜品内容').locator('textarea').fill('杂粮饭、清蒸鲈鱼、蒜蓉西兰花')
      await reviewShot(page, 'meals-order-dialog')
      await box.getByRole('button', { name: '保存配餐单' }).click()
      await message(page, '配餐单已保存').waitFor()
      await box.waitFor({ state: 'hidden' })

      const row = tableRows(page, table, '控糖软食餐')
      await row.locator('.el-tag', { hasText: /^待配送$/ }).waitFor()
      assert.match(await row.innerText(), /晚餐[\s\S]*控糖软食餐[\s\S]*糖尿病长者[\s\S]*12[\s\S]*17:30/)
      assert.equal(await statValue(page, '配餐份数'), `${before.qty + 5 + 12}份`)
      const orderNo = (await row.locator('td').first().innerText()).trim()
      assert.match(orderNo, /^SS-\d{3,}$/)

      await row.getByRole('button', { name: '确认配送' }).click()
      const ask = messageBox(page, '配送确认')
      await ask.getByText(`确认配餐单 ${orderNo} 已完成配送？`).waitFor()
      await ask.getByRole('button', { name: '确定' }).click()
      await message(page, '已确认配送').waitFor()
      await row.locator('.el-tag', { hasText: /^已配送$/ }).waitFor()
      await row.getByText('已完成').waitFor()
      assert.equal(await row.getByRole('button', { name: '删除' }).count(), 0)
      await page.locator('.hw-stat-card', { hasText: `已配送 ${Number(before.done) + 1} 单` }).waitFor()

      const waiting = tableRows(page, table, '水果拼盘')
      await waiting.getByRole('button', { name: '删除' }).click()
      const del = messageBox(page, '删除确认')
      await del.getByText(/^确认删除配餐单 SS-\d+？$/).waitFor()
      await del.getByRole('button', { name: '确定' }).click()
      await message(page, '已删除').waitFor()
      await waiting.waitFor({ state: 'detached' })
    })
  })

  test('a reader sees the orders without their controls; delivered ones still read "已完成"', async (t) => {
    // The nurse may read meals but not write them.
    await env.signedIn(
      t,
      'nurse',
      '#/meals',
      async (page) => {
        const rows = tableRows(page, '.hw-order-table')
        await rows.first().waitFor()
        assert.equal(await page.locator('.hw-page-actions').count(), 0)
        assert.equal(await rows.getByRole('button').count(), 0)
        await tableRows(page, '.hw-order-table', '已配送').first().getByText('已完成').waitFor()
        await page.getByRole('tab', { name: '食谱编排' }).click()
        await tableRows(page, '.hw-plan-table').first().waitFor()
        assert.equal(await page.locator('.hw-plan-table').getByRole('button', { name: '删除' }).count(), 0)
        await page.getByRole('tab', { name: '留样记录' }).click()
        assert.equal(await page.getByRole('button', { name: '新增留样' }).count(), 0)
      },
      { menus: ['meal'] },
    )
  })

  test('adds a menu to the day shown on the menu tab', async (t) => {
    await openMeals(t, async (page) => {
      await page.getByRole('tab', { name: '食谱编排' }).click()
      await page.locator('.hw-page-actions').getByRole('button', { name: '新增食谱' }).click()
      const box = dialog(page, '新增食谱')
      await box.waitFor()
      await box.getByRole('button', { name: '保存食谱' }).click()
      await message(page, '食谱内容不能为空').waitFor()
      await choose(page, formItem(box, '餐次').locator('.el-select'), '午餐')
      await formItem(box, '食谱内容').locator('textarea').fill('软米饭、冬瓜排骨汤、清炒菠菜')
      await formItem(box, '备注').locator('input').fill('低盐')
      await reviewShot(page, 'meals-plan-dialog')
      await box.getByRole('button', { name: '保存食谱' }).click()
      await message(page, '食谱已保存').waitFor()
      await box.waitFor({ state: 'hidden' })
      const row = tableRows(page, '.hw-plan-table', '冬瓜排骨汤')
      await row.waitFor()
      assert.match(await row.innerText(), /午餐[\s\S]*低盐/)
      await reviewShot(page, 'meals-plans')
    })
  })

  test('adds a sample whose batch number and expiry follow the clock', async (t) => {
    await openMeals(t, async (page) => {
      await page.clock.setFixedTime(new Date(2026, 2, 1, 9, 15, 42))
      const count = Number.parseInt(await statValue(page, '留样记录'), 10)
      await page.getByRole('tab', { name: '留样记录' }).click()
      await page.locator('.hw-page-actions').getByRole('button', { name: '新增留样' }).click()
      const box = dialog(page, '新增留样记录')
      await box.waitFor()
      assert.equal(await formItem(box, '批次号').locator('input').inputValue(), 'LY-20260301-01')
      assert.equal(await formItem(box, '保存到期').locator('input').inputValue(), '2026-03-03 09:15')
      assert.equal(await formItem(box, '留样日期').locator('input').inputValue(), '2026-03-01')
      await formItem(box, '批次号').locator('input').fill('')
      await box.getByRole('button', { name: '保存留样' }).click()
      await message(page, '餐次、批次号与保存到期时间不能为空').waitFor()
      await formItem(box, '批次号').locator('input').fill('LY-20260301-02')
      await choose(page, formItem(box, '餐次').locator('.el-select'), '午餐')
      await reviewShot(page, 'meals-sample-dialog')
      const sent = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/api/meal-samples'))
      await box.getByRole('button', { name: '保存留样' }).click()
      assert.equal((await sent).postDataJSON().keep_until, '2026-03-03 09:15:00')
      await message(page, '留样记录已保存').waitFor()
      await box.waitFor({ state: 'hidden' })
      const row = tableRows(page, '.hw-sample-table', 'LY-20260301-02')
      await row.waitFor()
      assert.match(await row.innerText(), /2026-03-01[\s\S]*午餐[\s\S]*2026-03-03 09:15/)
      assert.equal(await statValue(page, '留样记录'), `${count + 1}条`)
    })
    const stored = (await env.api.get('/meal-samples')).data.find((s) => s.batch_no === 'LY-20260301-02')
    assert.ok(stored.sample_by, 'the sample records who took it')
  })
})
