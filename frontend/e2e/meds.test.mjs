// The order and dispensing page in a real browser against the real program: a doctor writes an
// order, a nurse reviews it, sets it out under the two-person check and hands it out; a record
// awaiting the check is checked; a doctor sees the dispensing buttons and is refused by the API.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message } from './support/ui.mjs'

// env.api: the API signed in as the nurse
const env = sharedProgram({ api: 'nurse' })

const openMeds = (page, account) => env.open(page, account, '#/meds')

function orderRow(page, text) {
  return page.locator('.hw-order-table .el-table__body .el-table__row', { hasText: text })
}

function dispenseRow(page, text) {
  return page.locator('.hw-dispense-table .el-table__body .el-table__row', { hasText: text })
}

async function statCard(page, label) {
  const card = page.locator('.hw-stat-card').filter({ has: page.locator('.hw-stat-label', { hasText: label }) })
  return (await card.locator('.hw-stat-value').innerText()).replace(/\s+/g, '')
}

async function openDispensing(page) {
  await page.getByRole('tab', { name: '摆药与发药' }).click()
  await page.locator('.hw-dispense-table .el-table__row').first().waitFor()
}

describe('order and dispensing page', () => {
  test('an order is written, reviewed, set out by two people and handed out', async (t) => {
    const elder = (await env.api.get('/elders?q=LR-0003')).data.list[0]
    const drug = '缬沙坦胶囊'

    await env.page(t, async (page) => {
      await openMeds(page, 'doctor')
      await orderRow(page, 'YX-007').waitFor()
      assert.equal(await statCard(page, '医嘱总数'), '8条')
      assert.equal(await statCard(page, '今日摆药'), '3单')
      await page.getByRole('button', { name: '开立医嘱' }).click()
      const box = dialog(page, '开立医嘱')
      await box.getByRole('button', { name: '提交医嘱' }).click()
      await message(page, '长者、药品名称与剂量不能为空').waitFor()
      await choose(page, formItem(box, '长者').locator('.el-select'), `${elder.name}（${elder.elder_no}）`)
      await formItem(box, '药品名称').locator('input').fill(drug)
      await formItem(box, '剂量').locator('input').fill('80mg')
      await box.locator('.el-switch').click()
      await box.getByRole('button', { name: '提交医嘱' }).click()
      await message(page, '精神类药品需填写第二医师签名').waitFor()
      await box.locator('.el-switch').click()
      await reviewShot(page, 'meds-order-dialog')
      await box.getByRole('button', { name: '提交医嘱' }).click()
      await message(page, '医嘱已提交，等待护士审核').waitFor()
      await box.waitFor({ state: 'hidden' })
      // Pending orders come first.
      const first = page.locator('.hw-order-table .el-table__body .el-table__row').first()
      assert.match(await first.innerText(), new RegExp(`YX-009[\\s\\S]*${drug}[\\s\\S]*待审核`))
    })

    await env.page(t, async (page) => {
      await openMeds(page, 'nurse')
      const row = orderRow(page, drug)
      await row.getByRole('button', { name: '审核' }).click()
      const confirm = page.locator('.el-message-box')
      await confirm.getByText(`确认审核 ${elder.name} 的医嘱“${drug} 80mg”？`).waitFor()
      assert.equal(await confirm.locator('.el-message-box__title').innerText(), '医嘱审核')
      await confirm.getByRole('button', { name: '确定' }).click()
      await message(page, '医嘱已审核').waitFor()
      await row.locator('.el-tag', { hasText: /^已审核$/ }).waitFor()

      await row.getByRole('button', { name: '摆药' }).click()
      const box = dialog(page, '摆药登记（双人核对）')
      await box.getByText(`${elder.name} · ${drug} 80mg（08:00）`).waitFor()
      await box.getByRole('button', { name: '提交摆药' }).click()
      await message(page, '摆药需两名不同人员双人核对').waitFor()
      await formItem(box, '核对人 1').locator('input').fill('苏晓丽')
      await formItem(box, '核对人 2').locator('input').fill(' 苏晓丽 ')
      await box.getByRole('button', { name: '提交摆药' }).click()
      await message(page, '两名核对人不能为同一人').waitFor()
      await formItem(box, '核对人 2').locator('input').fill('高婷婷')
      await reviewShot(page, 'meds-dispense-dialog')
      await box.getByRole('button', { name: '提交摆药' }).click()
      await message(page, '摆药已登记，双人核对完成').waitFor()
      await box.waitFor({ state: 'hidden' })
      assert.equal(await statCard(page, '今日摆药'), '4单')

      await openDispensing(page)
      const given = dispenseRow(page, drug)
      assert.match(await given.innerText(), /BY-0004[\s\S]*苏晓丽[\s\S]*高婷婷[\s\S]*已核对/)
      await reviewShot(page, 'meds-dispensing-tab')
      await given.getByRole('button', { name: '确认发药' }).click()
      const confirm2 = page.locator('.el-message-box')
      await confirm2.getByText(`确认向 ${elder.name} 发药“${drug}”？`).waitFor()
      assert.equal(await confirm2.locator('.el-message-box__title').innerText(), '发药确认')
      await confirm2.getByRole('button', { name: '确定' }).click()
      await message(page, '发药已完成').waitFor()
      await given.locator('.el-tag', { hasText: /^已发药$/ }).waitFor()
      assert.match(await given.innerText(), /苏晓丽[\s\S]*\d{4}-\d{2}-\d{2} \d{2}:\d{2}/)
    })
    const record = (await env.api.get('/dispenses?q=BY-0004')).data[0]
    assert.equal(record.status, '已发药')
    assert.equal(record.administrator, '苏晓丽')
  })

  test('a record awaiting the check needs two different people', async (t) => {
    await env.page(t, async (page) => {
      await openMeds(page, 'nurse')
      await openDispensing(page)
      const row = dispenseRow(page, 'BY-0003')
      await row.getByRole('button', { name: '双人核对' }).click()
      const box = dialog(page, '双人核对')
      await box.getByText('必须由两名不同人员完成核对，未核对不得发药。').waitFor()
      await formItem(box, '核对人 1').locator('input').fill('高婷婷')
      await formItem(box, '核对人 2').locator('input').fill('高婷婷')
      await box.getByRole('button', { name: '确认核对' }).click()
      await message(page, '需两名不同人员完成核对').waitFor()
      await formItem(box, '核对人 2').locator('input').fill('苏晓丽')
      await reviewShot(page, 'meds-check-dialog')
      await box.getByRole('button', { name: '确认核对' }).click()
      await message(page, '核对完成').waitFor()
      await row.locator('.el-tag', { hasText: /^已核对$/ }).waitFor()
      await row.getByRole('button', { name: '确认发药' }).waitFor()
    })
  })

  test('stopping asks for a reason; the dispensing tab sends the writer to the orders', async (t) => {
    await env.page(t, async (page) => {
      await openMeds(page, 'nurse')
      const row = orderRow(page, 'YX-006')
      await row.getByRole('button', { name: '停嘱' }).click()
      const box = page.locator('.el-message-box')
      await box.getByText('请输入停嘱原因（必填）').waitFor()
      await box.locator('input').fill('   ')
      await box.getByRole('button', { name: '确定' }).click()
      await box.getByText('停嘱必须填写原因').waitFor()
      await box.locator('input').fill('症状缓解')
      await box.getByRole('button', { name: '确定' }).click()
      await message(page, '已停嘱').waitFor()
      await row.getByText('已停嘱', { exact: true }).first().waitFor()

      await openDispensing(page)
      await page.getByRole('button', { name: '新增摆药' }).click()
      await message(page, '请在“医嘱管理”中对待审核医嘱审核后点击“摆药”').waitFor()
      await page.getByRole('button', { name: '开立医嘱' }).waitFor()
    })
    const order = (await env.api.get('/orders?q=YX-006')).data.list[0]
    assert.equal(order.status, '已停嘱')
    assert.match(order.note, /；停嘱原因：症状缓解$/)
  })

  test('a doctor sees the hand-out button and the API refuses it', async (t) => {
    await env.page(t, async (page) => {
      await openMeds(page, 'doctor')
      await openDispensing(page)
      const row = dispenseRow(page, 'BY-0002')
      await row.getByRole('button', { name: '确认发药' }).click()
      await page.locator('.el-message-box').getByRole('button', { name: '确定' }).click()
      await message(page, '当前角色无权执行该操作').waitFor()
      await row.locator('.el-tag', { hasText: /^已核对$/ }).waitFor()
    })
    for (const size of [
      { width: 1440, height: 900 },
      { width: 1180, height: 740 },
    ]) {
      await env.page(
        t,
        async (page) => {
          await openMeds(page, 'nurse')
          await orderRow(page, 'YX-001').waitFor()
          await reviewShot(page, `meds-page-${size.width}`)
        },
        { viewport: size },
      )
    }
  })
})
