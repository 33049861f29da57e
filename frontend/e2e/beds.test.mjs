// The bed page in a real browser against the real program, acting as the head of nursing:
// a transfer with its bed-change row, a bed under repair, a new room with its beds; and the
// admission dialog's bed choices in a room with more beds than one page of the list.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message, optionTexts } from './support/ui.mjs'

// env.api: the API signed in as the head of nursing
const env = sharedProgram({ api: 'nurse_head' })

/** Opens the bed page and waits for the first page of beds (the figures read "—" before). */
async function openBeds(page) {
  await env.open(page, 'nurse_head', '#/beds')
  await page.locator('.hw-bed-table .el-table__row').first().waitFor()
}

async function searchBeds(page, text) {
  const box = page.getByPlaceholder('房号 / 床位号 / 长者姓名')
  await box.fill(text)
  await box.press('Enter')
}

/** The bed rows of the table whose room number and label are as given. */
function bedRow(page, roomNo, bedNo) {
  return page
    .locator('.hw-bed-table .el-table__body .el-table__row')
    .filter({
      has: page.locator('td:nth-child(2)', { hasText: new RegExp(`^\\s*${roomNo}\\s*$`) }),
    })
    .filter({ has: page.locator('td:nth-child(4)', { hasText: new RegExp(`^\\s*${bedNo}\\s*$`) }) })
}

async function statCard(page, label) {
  const card = page.locator('.hw-stat-card').filter({ has: page.locator('.hw-stat-label', { hasText: label }) })
  return (await card.locator('.hw-stat-value').innerText()).replace(/\s+/g, '')
}

async function freeBedsOfFloor(floor) {
  const list = (await env.api.get(`/beds?status=空置&floor=${encodeURIComponent(floor)}&page_size=200`)).data.list
  return list.filter((b) => b.elder_id === 0)
}

describe('bed page as the head of nursing', () => {
  test('shows the figures, the bed list, the rooms and the bed changes', async (t) => {
    const stats = (await env.api.get('/beds?page_size=1')).data.stats
    await env.page(t, async (page) => {
      await openBeds(page)
      await page.locator('.hw-bed-table .el-table__row').first().waitFor()
      assert.equal(await statCard(page, '床位总数'), `${stats.total}张`)
      assert.equal(await statCard(page, '入住率'), `${((stats.occupied * 100) / stats.total).toFixed(1)}%`)
      assert.match(
        await page.locator('.hw-stat-card', { hasText: '床位总数' }).innerText(),
        new RegExp(`在住 ${stats.occupied} · 空置 ${stats.free}`),
      )
      assert.match(await page.locator('.hw-filter-bar').innerText(), new RegExp(`共\\s*${stats.total}\\s*张床位`))
      await page.locator('.hw-rooms-panel .el-table__row').first().waitFor()
      await reviewShot(page, 'beds-page')
      await page.setViewportSize({ width: 1920, height: 1080 })
      await reviewShot(page, 'beds-page-wide')
    })
  })

  test('transfers a resident to another bed and shows the bed-change row', async (t) => {
    const elder = (await env.api.get('/elders?q=LR-0002')).data.list[0]
    const target = (await freeBedsOfFloor('2 楼西区'))[0]
    await env.page(t, async (page) => {
      await openBeds(page)
      await searchBeds(page, target.room_no)
      const row = bedRow(page, target.room_no, target.bed_no)
      await row.getByRole('button', { name: '转入' }).click()
      const box = dialog(page, '转床 / 换床')
      await box.getByText(`${target.room_no} / ${target.bed_no}`).waitFor()
      await box.getByRole('button', { name: '确认转床' }).click()
      await message(page, '请选择长者并填写转床原因').waitFor()
      await choose(page, formItem(box, '长者').locator('.el-select'), `${elder.name}（${elder.elder_no}）`)
      await formItem(box, '转床原因').locator('input').fill('家属申请调至低楼层')
      await reviewShot(page, 'beds-transfer-dialog')
      await box.getByRole('button', { name: '确认转床' }).click()
      await message(page, '转床成功，已生成换床记录').waitFor()
      await box.waitFor({ state: 'hidden' })

      const change = page.locator('.hw-changes-panel .el-table__row', { hasText: '家属申请调至低楼层' })
      await change.waitFor()
      // The beds by room and label, as the user knows them.
      const from = `${elder.room_no} / ${elder.bed_no}`
      assert.match(
        await change.innerText(),
        new RegExp(`${elder.name}[\\s\\S]*${from} → ${target.room_no} / ${target.bed_no}`),
      )
      await change.scrollIntoViewIfNeeded()
      await reviewShot(page, 'beds-side-panels')
      await row.filter({ hasText: elder.name }).waitFor()
      assert.match(await row.innerText(), /在住/)
    })
    const moved = (await env.api.get('/elders?q=LR-0002')).data.list[0]
    assert.equal(moved.bed_id, target.id)
  })

  test('sets a free bed to "维修"', async (t) => {
    const target = (await freeBedsOfFloor('3 楼东区'))[0]
    await env.page(t, async (page) => {
      await openBeds(page)
      const closedBefore = Number.parseInt(await statCard(page, '停用床位'), 10)
      await searchBeds(page, target.room_no)
      const row = bedRow(page, target.room_no, target.bed_no)
      await row.getByRole('button', { name: '调整状态' }).click()
      const box = dialog(page, '床位状态调整')
      await box.waitFor()
      assert.equal((await formItem(box, '新状态').locator('.el-select__wrapper').textContent()).trim(), '预留')
      await choose(page, formItem(box, '新状态').locator('.el-select'), '维修')
      await formItem(box, '备注').locator('textarea').fill('床栏松动，预计周五修复')
      await reviewShot(page, 'beds-state-dialog')
      await box.getByRole('button', { name: '保存' }).click()
      await message(page, '床位状态已更新').waitFor()
      await row.locator('.el-tag', { hasText: /^维修$/ }).waitFor()
      assert.equal(await statCard(page, '停用床位'), `${closedBefore + 1}张`)
      // A bed under repair takes nobody: neither "分配" nor "转入" is offered.
      assert.equal(await row.getByRole('button', { name: '分配' }).count(), 0)
      assert.equal(await row.getByRole('button', { name: '转入' }).count(), 0)
    })
  })

  test('creates a room with 4 beds', async (t) => {
    await env.page(t, async (page) => {
      await openBeds(page)
      await page.getByRole('button', { name: '新增房间' }).click()
      const box = dialog(page, '新增房间')
      await formItem(box, '房号').locator('input').fill('512')
      await formItem(box, '楼层').locator('input').fill('5 楼南区')
      await choose(page, formItem(box, '房型').locator('.el-select'), '4 人间')
      await formItem(box, '床位数').locator('input').fill('4')
      await formItem(box, '月费（元）').locator('input').fill('1650')
      await reviewShot(page, 'beds-room-dialog')
      await box.getByRole('button', { name: '保存房间' }).click()
      await message(page, '房间已新增，床位已自动创建').waitFor()
      await box.waitFor({ state: 'hidden' })

      const room = page.locator('.hw-rooms-panel .el-table__row', { hasText: '512' })
      await room.waitFor()
      assert.match(await room.innerText(), /5 楼南区[\s\S]*4 人间[\s\S]*0\/4[\s\S]*¥1,650\.00/)
      await searchBeds(page, '512')
      for (const label of ['1-4', '2-4', '3-4', '4-4']) {
        await bedRow(page, '512', label)
          .locator('.el-tag', { hasText: /^空置$/ })
          .waitFor()
      }
      assert.equal(await page.locator('.hw-bed-table .el-table__body .el-table__row').count(), 4)
    })
  })
})

describe('assign dialog', () => {
  test("offers the residents without a bed first and shows each one's state and bed", async (t) => {
    const elders = (await env.api.get('/elders?page_size=200')).data.list
    const free = (await freeBedsOfFloor('3 楼东区'))[0]
    await env.page(t, async (page) => {
      await openBeds(page)
      await searchBeds(page, free.room_no)
      await bedRow(page, free.room_no, free.bed_no).getByRole('button', { name: '分配' }).click()
      const box = dialog(page, '分配床位')
      await formItem(box, '长者').locator('.el-select').click()
      const items = page.locator('.el-select__popper:visible .el-select-dropdown__item')
      await items.nth(elders.length - 1).waitFor()
      const shown = (await items.allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim())
      const expected = (e) => {
        const place = e.bed_id > 0 ? `${e.room_no} / ${e.bed_no}` : '未分配床位'
        return `${e.name}（${e.elder_no} · ${e.care_level}） ${e.status} · ${place}`
      }
      const withoutBed = elders.filter((e) => !(e.bed_id > 0))
      assert.ok(withoutBed.length > 0 && withoutBed.length < elders.length)
      assert.deepEqual(shown, [...withoutBed, ...elders.filter((e) => e.bed_id > 0)].map(expected))
      await reviewShot(page, 'beds-assign-picker')
    })
  })
})

describe('admission dialog', () => {
  test('offers every free bed of a room that holds more beds than one page of the bed list', async (t) => {
    const created = await env.api.post('/rooms', {
      room_no: '901',
      building: 'B 栋',
      floor: '9 楼',
      room_type: '4 人间',
      monthly_fee: 100000,
      bed_count: 1,
    })
    assert.equal(created.code, 0, JSON.stringify(created))
    for (let n = 2; n <= 205; n++) {
      const res = await env.api.post('/beds', {
        room_id: created.data.id,
        bed_no: `B${String(n).padStart(3, '0')}`,
        status: '空置',
      })
      assert.equal(res.code, 0, JSON.stringify(res))
    }
    await env.page(t, async (page) => {
      await env.open(page, 'nurse_head', '#/elders')
      await page.getByRole('button', { name: '新增长者档案' }).click()
      const box = dialog(page, '新增长者档案')
      const pair = formItem(box, '房号 / 床位').locator('.el-select')
      await choose(page, pair.nth(0), '901（9 楼·4 人间）')
      const offered = await optionTexts(page, pair.nth(1))
      assert.equal(offered.length, 205)
      assert.ok(offered.includes('B205（空置）'))
    })
  })
})
