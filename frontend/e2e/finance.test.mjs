// The finance page in a real browser against the real program, as the accountant: a month's
// bills generated, a bill paid in part and in full (yuan typed, fen sent), a deposit received and
// refunded, a resident checked out with the bed freed; and what a family account sees.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message } from './support/ui.mjs'

// env.api: the API signed in as the accountant
const env = sharedProgram({ api: 'finance' })

const openFinance = (page, account = 'finance') => env.open(page, account, '#/finance')

/** The local month of the browser and the one after it, "YYYY-MM". */
function months() {
  const d = new Date()
  const pad = (n) => String(n).padStart(2, '0')
  const next = new Date(d.getFullYear(), d.getMonth() + 1, 1)
  return {
    current: `${d.getFullYear()}-${pad(d.getMonth() + 1)}`,
    next: `${next.getFullYear()}-${pad(next.getMonth() + 1)}`,
  }
}

function billRow(page, billNo) {
  return page.locator('.hw-bill-table .el-table__body .el-table__row', { hasText: billNo })
}

async function statValue(page, label) {
  const card = page.locator('.hw-stat-card').filter({ has: page.locator('.hw-stat-label', { hasText: label }) })
  return (await card.locator('.hw-stat-value').innerText()).replace(/\s+/g, '')
}

/** Cancels a dialog whose form was changed: the frame asks, and the changes are given up. */
async function cancelChanged(page, box) {
  await box.getByRole('button', { name: '取消' }).click()
  await page
    .locator('.el-message-box', { hasText: '放弃未保存的修改？' })
    .getByRole('button', { name: '放弃修改' })
    .click()
  await box.waitFor({ state: 'hidden' })
}

async function pickPeriod(page, period) {
  const input = page.locator('.hw-period input')
  await input.fill(period)
  await input.press('Enter')
}

/** Pays `yuan` on the bill through its dialog; the request body as sent. */
async function payThroughDialog(page, billNo, yuan) {
  await billRow(page, billNo).getByRole('button', { name: '收款' }).click()
  const box = dialog(page, '账单收款')
  await box.getByText(billNo).waitFor()
  if (yuan !== undefined) await formItem(box, '收款金额').locator('input').fill(String(yuan))
  const sent = page.waitForRequest((r) => r.url().includes('/pay') && r.method() === 'POST')
  await box.getByRole('button', { name: '确认收款' }).click()
  const body = (await sent).postDataJSON()
  await message(page, '收款成功').last().waitFor()
  await box.waitFor({ state: 'hidden' })
  return body
}

describe('finance page as the accountant', () => {
  test('shows the period figures, the fee breakdown, the arrears and the tabs', async (t) => {
    const { current } = months()
    const bills = (await env.api.get(`/bills?period=${current}`)).data
    await env.page(t, async (page) => {
      await openFinance(page)
      await billRow(page, 'SF-0002').waitFor()
      assert.equal(await page.locator('.hw-period input').inputValue(), current)
      assert.equal(
        await statValue(page, '本期应收'),
        `¥${(bills.stats.receivable / 100).toLocaleString('zh-CN', { minimumFractionDigits: 2 })}`,
      )
      assert.match(
        await page.locator('.hw-stat-card', { hasText: '本期应收' }).innerText(),
        new RegExp(`${current} · 共 ${bills.stats.count} 户`),
      )
      assert.match(await page.locator('.hw-stat-card', { hasText: '本期欠费' }).innerText(), /欠费\/部分收 2 户/)
      await page.locator('.hw-arrears .el-table__row', { hasText: 'SF-0002' }).waitFor()
      // Settled bills say so; unpaid ones offer the payment.
      assert.match(await billRow(page, 'SF-0001').innerText(), /已结清/)
      assert.equal(await billRow(page, 'SF-0002').getByRole('button', { name: '收款' }).count(), 1)
      await reviewShot(page, 'finance-page')
      await page.setViewportSize({ width: 1180, height: 740 })
      await reviewShot(page, 'finance-page-small')
      await page.locator('.hw-fee-tabs').scrollIntoViewIfNeeded()
      await reviewShot(page, 'finance-bills-small')
      await page.getByRole('tab', { name: '收款流水' }).click()
      await page.locator('.hw-payment-table .el-table__row', { hasText: 'PZSF-0001' }).waitFor()
      await page.getByRole('tab', { name: '押金台账' }).click()
      await page.locator('.hw-deposit-table .el-table__row').first().waitFor()
      await reviewShot(page, 'finance-deposits-small')
    })
  })

  test('generates next month and takes a payment in part, then in full', async (t) => {
    const { next } = months()
    await env.page(t, async (page) => {
      await openFinance(page)
      await pickPeriod(page, next)
      await page.locator('.hw-bill-table').getByText('没有符合条件的账单').waitFor()
      await page.getByRole('button', { name: '生成月度账单' }).click()
      const box = page.locator('.el-message-box', { hasText: `确认生成 ${next} 月度账单？已生成的长者将自动跳过。` })
      await box.waitFor()
      await box.getByRole('button', { name: '确定' }).click()
      await message(page, '已生成 6 户，跳过 0 户').waitFor()
      await page.locator('.hw-bill-table .el-table__row').nth(5).waitFor()

      const bill = (await env.api.get(`/bills?period=${next}&page_size=1`)).data.list[0]
      const partly = await payThroughDialog(page, bill.bill_no, '1234.56')
      assert.equal(partly.amount, 123456)
      assert.equal(partly.method, '现金')
      await billRow(page, bill.bill_no)
        .locator('.el-tag', { hasText: /^部分收$/ })
        .waitFor()
      assert.match(await billRow(page, bill.bill_no).innerText(), /¥1,234\.56/)

      // The dialog offers what is still owed; paying it settles the bill.
      const rest = await payThroughDialog(page, bill.bill_no)
      assert.equal(rest.amount, bill.total - 123456)
      await billRow(page, bill.bill_no)
        .locator('.el-tag', { hasText: /^已收$/ })
        .waitFor()
      assert.match(await billRow(page, bill.bill_no).innerText(), /已结清/)
    })
  })

  test('the generated bills are paid as sent', async () => {
    const { next } = months()
    const bills = (await env.api.get(`/bills?period=${next}&status=已收`)).data.list
    assert.equal(bills.length, 1)
    assert.equal(bills[0].paid_amount, bills[0].total)
  })

  test('refuses an empty payment and one above what is owed', async (t) => {
    await env.page(t, async (page) => {
      await openFinance(page)
      await billRow(page, 'SF-0007').getByRole('button', { name: '收款' }).click()
      const box = dialog(page, '账单收款')
      const amount = formItem(box, '收款金额').locator('input')
      await amount.fill('')
      await box.getByRole('button', { name: '确认收款' }).click()
      await message(page, '收款金额必须大于 0').waitFor()
      await amount.fill('1900.01')
      await box.getByRole('button', { name: '确认收款' }).click()
      await message(page, '收款金额不能超过待收金额 1900.00 元').waitFor()
      assert.ok(await box.isVisible())
      await cancelChanged(page, box)
    })
  })

  test('receives and refunds a deposit', async (t) => {
    const elder = (await env.api.get('/elders?q=LR-0003')).data.list[0]
    const before = (await env.api.get('/deposits')).data.find((d) => d.elder_id === elder.id)
    await env.page(t, async (page) => {
      await openFinance(page)
      await page.getByRole('tab', { name: '押金台账' }).click()
      const row = page.locator('.hw-deposit-table .el-table__row', { hasText: elder.elder_no })
      await row.waitFor()

      async function change(type, yuan) {
        await page.getByRole('button', { name: '押金收退' }).click()
        const box = dialog(page, '押金收退')
        await choose(page, formItem(box, '长者').locator('.el-select'), `${elder.name}（${elder.elder_no}）`)
        await box.getByText(type).click()
        await formItem(box, '金额（元）').locator('input').fill(String(yuan))
        await box.getByRole('button', { name: '确认' }).click()
        return box
      }

      const first = await change('收取押金', 500)
      await message(page, '押金已登记').last().waitFor()
      await first.waitFor({ state: 'hidden' })
      await row
        .getByText(`¥${((before.balance + 50000) / 100).toLocaleString('zh-CN', { minimumFractionDigits: 2 })}`)
        .first()
        .waitFor()

      const tooMuch = await change('退还押金', (before.balance + 50000) / 100 + 1)
      await message(page, '退还金额不能超过已收押金').waitFor()
      await cancelChanged(page, tooMuch)

      await change('退还押金', 500)
      await message(page, '押金已登记').last().waitFor()
      await reviewShot(page, 'finance-deposit-refunded')
    })
    const after = (await env.api.get('/deposits')).data.find((d) => d.elder_id === elder.id)
    assert.equal(after.balance, before.balance)
    assert.equal(after.amount_in, before.amount_in + 50000)
    assert.equal(after.amount_out, before.amount_out + 50000)
  })

  test('checks a resident out: the deposit pays the debt, the rest is refunded and the bed is free', async (t) => {
    // LR-0006, on leave, owes the rest of SF-0007.
    const elder = (await env.api.get('/elders?q=LR-0006')).data.list[0]
    const deposit = (await env.api.get('/deposits')).data.find((d) => d.elder_id === elder.id)
    const bill = (await env.api.get('/bills?q=SF-0007')).data.list[0]
    const owed = bill.total - bill.paid_amount
    const used = Math.min(owed, deposit.balance)
    const yuan = (fen) => `¥${(fen / 100).toLocaleString('zh-CN', { minimumFractionDigits: 2 })}`
    await env.page(t, async (page) => {
      await openFinance(page)
      await page.getByRole('button', { name: '退住结算' }).click()
      const box = dialog(page, '退住结算')
      await box.getByText('退住结算将用押金抵扣欠费并释放床位').waitFor()
      await box.getByRole('button', { name: '确认结算' }).click()
      await message(page, '请选择退住长者').waitFor()
      await choose(page, formItem(box, '退住长者').locator('.el-select'), `${elder.name}（${elder.elder_no}）`)
      await formItem(box, '结算说明').locator('textarea').fill('物品清点完毕')
      await reviewShot(page, 'finance-checkout-dialog')
      await box.getByRole('button', { name: '确认结算' }).click()
      const confirmBox = page.locator('.el-message-box', { hasText: '确认办理退住结算？该操作将抵扣欠费并释放床位。' })
      await confirmBox.getByRole('button', { name: '确定' }).click()
      await message(
        page,
        `结算完成：欠费 ${yuan(owed)}，抵扣 ${yuan(used)}，退押 ${yuan(deposit.balance - used)}`,
      ).waitFor()
      await box.waitFor({ state: 'hidden' })
      await page.getByRole('tab', { name: '押金台账' }).click()
      const row = page.locator('.hw-deposit-table .el-table__row', { hasText: elder.elder_no })
      await row.getByText('退住结算：物品清点完毕').waitFor()
    })
    const after = (await env.api.get('/elders?q=LR-0006')).data.list[0]
    assert.equal(after.status, '退住')
    const bed = (await env.api.get(`/beds?q=${after.room_no}&page_size=50`)).data.list.find(
      (b) => b.id === elder.bed_id,
    )
    assert.equal(bed.status, '空置')
    assert.equal(bed.elder_id, 0)
    const settled = (await env.api.get('/deposits')).data.find((d) => d.elder_id === elder.id)
    assert.equal(settled.balance, 0)
    assert.ok(settled.refund_at)
  })
})

describe('finance page as a family member', () => {
  test('shows the own bill without any writing control', async (t) => {
    await env.page(t, async (page) => {
      await openFinance(page, 'family_md001')
      await billRow(page, 'SF-0001').waitFor()
      assert.equal(await page.locator('.hw-bill-table .el-table__body .el-table__row').count(), 1)
      assert.match(await billRow(page, 'SF-0001').innerText(), /已结清/)
      for (const name of ['生成月度账单', '退住结算', '收款'])
        assert.equal(await page.getByRole('button', { name }).count(), 0)
      await page.getByRole('tab', { name: '押金台账' }).click()
      await page.locator('.hw-deposit-table .el-table__row').first().waitFor()
      assert.equal(await page.getByRole('button', { name: '押金收退' }).count(), 0)
      assert.equal(await page.locator('.hw-deposit-table .el-table__body .el-table__row').count(), 1)
    })
  })
})
