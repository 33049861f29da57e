// The care-plan page in a real browser against the real program, acting as the head of nursing: a
// first plan from the catalogue, a new version of a plan, the review of a due plan and the drawer.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message } from './support/ui.mjs'

// env.api: the API signed in as the head of nursing
const env = sharedProgram({ api: 'nurse_head' })

const openPlans = (page) => env.open(page, 'nurse_head', '#/care-plans')

/** The table rows of the resident named `name`. */
const planRows = (page, name) => page.locator('.hw-plan-table .el-table__body .el-table__row').filter({ hasText: name })

async function statCard(page, label) {
  const card = page.locator('.hw-stat-card').filter({ has: page.locator('.hw-stat-label', { hasText: label }) })
  return (await card.locator('.hw-stat-value').innerText()).replace(/\s+/g, '')
}

async function plansOf(elderId) {
  return (await env.api.get(`/care-plans?elder_id=${elderId}&page_size=50`)).data.list
}

/** The catalogue tile of the care item `name` inside the plan dialog. */
const tile = (box, name) => box.locator('.hw-item').filter({ hasText: `${name} · ` })

function localDay(offset = 0) {
  const d = new Date()
  d.setDate(d.getDate() + offset)
  const pad = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

describe('care-plan page as the head of nursing', () => {
  test('creates a first plan from the catalogue', async (t) => {
    await env.page(t, async (page) => {
      await openPlans(page)
      await planRows(page, '张秀英').first().waitFor()
      assert.equal(await statCard(page, '照护项目'), '42项')
      await reviewShot(page, 'care-plans-list')

      await page.getByRole('button', { name: '新建照护计划' }).click()
      const box = dialog(page, '新建照护计划')
      await box.waitFor()
      await box.getByRole('button', { name: '保存计划' }).click()
      await message(page, '请选择长者').waitFor()
      // Choosing the resident takes over the resident's care level.
      await choose(page, formItem(box, '长者').locator('.el-select'), '杨志强（LR-0006）')
      assert.equal((await formItem(box, '护理等级').locator('.el-select__wrapper').innerText()).trim(), '介护一级')
      await box.getByRole('button', { name: '保存计划' }).click()
      await message(page, '请至少选择一个护理项目').waitFor()

      // Ticked in the other order: the plan lists them in catalogue order.
      await tile(box, '翻身拍背').locator('.el-checkbox').click()
      await tile(box, '协助进食').locator('.el-checkbox').click()
      await tile(box, '协助进食').locator('input[placeholder="频次"]').waitFor()
      assert.match(await tile(box, '口腔护理').innerText(), /bid/)
      await formItem(box, '计划说明').locator('textarea').fill('夜间注意防跌倒')
      await reviewShot(page, 'care-plans-dialog')
      await box.getByRole('button', { name: '保存计划' }).click()
      await message(page, '照护计划已保存').waitFor()
      await box.waitFor({ state: 'hidden' })

      const row = planRows(page, '杨志强')
      await row.first().waitFor()
      assert.match(await row.first().innerText(), /介护一级[\s\S]*V1[\s\S]*2 项[\s\S]*执行中[\s\S]*林护长/)
    })
    const [plan] = await plansOf(6)
    assert.equal(plan.items, '协助进食、翻身拍背')
    assert.equal(plan.note, '夜间注意防跌倒')
    assert.equal(plan.version, 1)
  })

  test('writes a new version and shows V2 beside the archived V1', async (t) => {
    await env.page(t, async (page) => {
      await openPlans(page)
      const row = planRows(page, '王淑兰')
      await row.first().getByRole('button', { name: '新版本' }).click()
      const box = dialog(page, '照护计划新版本')
      await box.waitFor()
      assert.equal(await formItem(box, '长者').locator('.el-select__wrapper.is-disabled').count(), 1)
      // The plan's three items are ticked.
      assert.equal(await box.locator('.hw-item.is-on').count(), 3)
      await tile(box, '协助服药').locator('.el-checkbox').click()
      await formItem(box, '变更原因').locator('input').fill('能力下降，改为协助服药由护士执行')
      await box.getByRole('button', { name: '保存计划' }).click()
      await message(page, '已生成新版本照护计划').waitFor()
      await box.waitFor({ state: 'hidden' })
      await row.filter({ hasText: 'V2' }).waitFor()
      assert.match(await row.filter({ hasText: 'V2' }).innerText(), /2 项[\s\S]*执行中/)
      assert.match(await row.filter({ hasText: 'V1' }).innerText(), /已归档/)
      assert.equal(await statCard(page, '已归档'), '1份')
    })
    const versions = await plansOf(3)
    const v2 = versions.find((p) => p.version === 2)
    assert.equal(v2.plan_no, 'HW-0003-V2')
    assert.equal(v2.items, '跌倒防范巡查、生命体征测量')
    assert.equal(v2.note, '计划调整生成新版本：能力下降，改为协助服药由护士执行')
  })

  test('confirms the review of a due plan, which is then no longer due', async (t) => {
    await env.page(t, async (page) => {
      await openPlans(page)
      await planRows(page, '李德明').first().waitFor()
      assert.equal(await statCard(page, '待复评'), '1份')
      await planRows(page, '李德明').first().getByRole('button', { name: '复评确认' }).click()
      const box = page.locator('.el-message-box')
      await box.getByText('确认 李德明 的照护计划已完成复评并继续执行？').waitFor()
      await reviewShot(page, 'care-plans-review')
      await box.getByRole('button', { name: /确定|OK/ }).click()
      await message(page, '复评已确认').waitFor()
      await planRows(page, '李德明').filter({ hasText: 'V2' }).waitFor()
      assert.equal(await statCard(page, '待复评'), '0份')
      assert.equal(await page.getByRole('button', { name: '复评确认' }).count(), 0)
    })
    // The review date had passed: it is not written again, the next review is a month away.
    const v2 = (await plansOf(2)).find((p) => p.version === 2)
    assert.equal(v2.next_review, localDay(30))
    assert.equal(v2.note, '复评：')
  })

  test('shows a plan version in the drawer', async (t) => {
    await env.page(t, async (page) => {
      await openPlans(page)
      await planRows(page, '刘振华').first().getByRole('button', { name: '明细' }).click()
      const drawer = page.locator('.el-drawer').filter({ hasText: '刘振华 · 照护计划 V1' })
      await drawer.waitFor()
      assert.match(await drawer.innerText(), /HW-0004/)
      const items = (await drawer.locator('.el-table__body .el-table__row').allInnerTexts()).map((s) => s.trim())
      assert.deepEqual(items, ['鼻饲喂食', '吞咽功能训练', '体位管理', '夜间巡视'])
      assert.match(await drawer.locator('.hw-notes').innerText(), /计划说明：无/)
      await reviewShot(page, 'care-plans-drawer')
    })
  })
})
