// The resident page in a real browser against the real program, acting as staff: admission,
// the checks before sending, a repeated identity number, the detail drawer, a caregiver's view
// and the export.
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { passwordOf, sharedProgram } from './support/suite.mjs'
import { choose, dialog, fillDate, formItem, idCard, message, openAs, optionTexts, wrongIdCard } from './support/ui.mjs'

// env.api: the API signed in as the head of nursing
const env = sharedProgram({ api: 'nurse_head' })

async function openElders(page, account = 'nurse_head') {
  await env.open(page, account, '#/elders')
  // The start page comes first and has table rows of its own: wait until this page is the one shown.
  await page.locator('.hw-page-title', { hasText: '长者档案管理' }).waitFor()
}

async function residentCount() {
  const res = await env.api.get('/elders?page_size=1')
  return res.data.total
}

/** A free bed of some room, as the admission dialog should offer it. */
async function freeBed() {
  const beds = (await env.api.get('/beds?status=空置&page_size=200')).data.list
  const rooms = (await env.api.get('/rooms')).data
  const bed = beds[0]
  const room = rooms.find((r) => r.id === bed.room_id)
  return {
    bed,
    room,
    roomLabel: `${room.room_no}（${room.floor}·${room.room_type}）`,
    bedLabel: `${bed.bed_no}（空置）`,
  }
}

/** Fills the admission dialog; `overrides` replaces single values. */
async function fillAdmission(page, box, values) {
  await formItem(box, '姓名').locator('input').fill(values.name)
  await fillDate(formItem(box, '出生日期'), values.birth_date)
  await formItem(box, '身份证号').locator('input').fill(values.id_card)
  await choose(page, formItem(box, '房号 / 床位').locator('.el-select').nth(0), values.roomLabel)
  await choose(page, formItem(box, '房号 / 床位').locator('.el-select').nth(1), values.bedLabel)
  await formItem(box, '押金（元）').locator('input').fill(values.deposit)
  await formItem(box, '监护姓名').locator('input').fill(values.contact_name)
  await formItem(box, '监护电话').locator('input').fill(values.contact_phone)
  await formItem(box, '与长者关系').locator('input').fill('儿子')
  await formItem(box, '授权范围').locator('input').fill('医疗签字、费用结算')
  await box.getByText('已归档入住合同、健康告知书与监护人授权书').click()
}

/** Records the bodies of POST /api/elders sent by the page. */
function watchAdmissions(page) {
  const bodies = []
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/elders') bodies.push(r.postDataJSON())
  })
  return bodies
}

describe('resident page as the head of nursing', () => {
  test('admits a resident onto a free bed with a guardian and a deposit of 1234.56 yuan', async (t) => {
    const target = await freeBed()
    await env.page(t, async (page) => {
      const sent = watchAdmissions(page)
      await openElders(page)
      await page.locator('.el-table__row').first().waitFor()
      assert.equal(await page.locator('.hw-page-title').innerText(), '长者档案管理')
      await reviewShot(page, 'elders-list')

      await page.getByRole('button', { name: '新增长者档案' }).click()
      const box = dialog(page, '新增长者档案')
      await box.waitFor()
      // The bed choices are the vacant and reserved beds of the chosen room only.
      await choose(page, formItem(box, '房号 / 床位').locator('.el-select').nth(0), target.roomLabel)
      const roomBeds = (await env.api.get(`/beds?q=${encodeURIComponent(target.room.room_no)}&page_size=200`)).data.list
        .filter((b) => b.room_id === target.room.id && ['空置', '预留'].includes(b.status))
        .map((b) => `${b.bed_no}（${b.status}）`)
      assert.deepEqual(await optionTexts(page, formItem(box, '房号 / 床位').locator('.el-select').nth(1)), roomBeds)

      await fillAdmission(page, box, {
        name: '周桂芳',
        birth_date: '1946-05-12',
        id_card: idCard('33010619460512002'),
        roomLabel: target.roomLabel,
        bedLabel: target.bedLabel,
        deposit: '1234.56',
        contact_name: '周建国',
        contact_phone: '13905719988',
      })
      await reviewShot(page, 'elders-admission-dialog')
      await box.getByRole('button', { name: '保存档案' }).click()
      await message(page, '建档成功，已分配床位并登记押金').waitFor()
      await box.waitFor({ state: 'hidden' })

      assert.equal(sent.length, 1)
      const body = sent[0]
      assert.equal(body.deposit, 123456)
      assert.equal(body.bed_id, target.bed.id)
      assert.equal(body.room_id, target.room.id)
      assert.equal(body.contact_name, '周建国')
      assert.equal(body.contact_phone, '13905719988')
      assert.equal(body.contract_confirmed, true)

      const row = page.locator('.el-table__row', { hasText: '周桂芳' })
      await row.waitFor()
      assert.match(await row.innerText(), new RegExp(`${target.room.room_no} / ${target.bed.bed_no}`))

      const stored = (await env.api.get('/elders?q=周桂芳')).data.list[0]
      const detail = (await env.api.get(`/elders/${stored.id}`)).data
      assert.equal(detail.deposit.balance, 123456)
      assert.equal(detail.contacts[0].name, '周建国')
      assert.equal(detail.contacts[0].is_primary, 1)

      await page.goto(`${env.program.url}#/beds`)
      await page.getByPlaceholder('房号 / 床位号 / 长者姓名').fill('周桂芳')
      await page.getByPlaceholder('房号 / 床位号 / 长者姓名').press('Enter')
      const bedRow = page.locator('.hw-bed-table .el-table__row', { hasText: '周桂芳' })
      await bedRow.waitFor()
      assert.match(
        await bedRow.innerText(),
        new RegExp(`${target.room.room_no}[\\s\\S]*${target.bed.bed_no}[\\s\\S]*在住`),
      )
    })
  })

  test('wrong values are refused beside their field before anything is sent', async (t) => {
    const target = await freeBed()
    const before = await residentCount()
    const today = new Date()
    const pad = (n) => String(n).padStart(2, '0')
    const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1)
    const dayBefore = `${yesterday.getFullYear()}-${pad(yesterday.getMonth() + 1)}-${pad(yesterday.getDate())}`
    const cases = [
      // field, wrong value, the message beside it
      ['身份证号', wrongIdCard('11010519400203001'), '身份证号格式或校验位不正确'],
      ['身份证号', '11010519400203001', '身份证号应为 18 位'],
      ['姓名', '   ', '请输入长者姓名'],
      ['监护姓名', '  ', '请填写监护人姓名'],
      ['监护电话', '1390571010', '请输入 11 位手机号'],
      ['监护电话', '23905710101', '请输入 11 位手机号'],
      ['合同到期', dayBefore, '合同到期日不能早于入住日期'], // admission is today
    ]
    await env.page(t, async (page) => {
      const sent = watchAdmissions(page)
      await openElders(page)
      await page.getByRole('button', { name: '新增长者档案' }).click()
      const box = dialog(page, '新增长者档案')
      await fillAdmission(page, box, {
        name: '吴德胜',
        birth_date: '1940-02-03',
        id_card: idCard('11010519400203001'),
        roomLabel: target.roomLabel,
        bedLabel: target.bedLabel,
        deposit: '0',
        contact_name: '吴小明',
        contact_phone: '13800001111',
      })
      for (const [label, wrong, error] of cases) {
        const item = formItem(box, label)
        const input = item.locator('input')
        const good = label === '合同到期' ? '2099-12-31' : await input.inputValue()
        if (label === '合同到期') await fillDate(item, wrong)
        else await input.fill(wrong)
        await box.getByRole('button', { name: '保存档案' }).click()
        await item.locator('.el-form-item__error', { hasText: error }).waitFor()
        assert.equal(await box.locator('.el-form-item__error').count(), 1, `${label}: only its own error`)
        if (label === '合同到期') await fillDate(item, good)
        else await input.fill(good)
        await input.blur()
        await item.locator('.el-form-item__error').waitFor({ state: 'detached' })
      }
      // A birth date to come cannot be picked or typed: the field keeps the earlier date.
      const birth = formItem(box, '出生日期')
      await fillDate(birth, '2099-01-01')
      await formItem(box, '姓名').locator('input').click()
      await page.waitForFunction((el) => el.value === '1940-02-03', await birth.locator('input').elementHandle())
      await page.waitForTimeout(300)
      assert.equal(sent.length, 0, 'nothing was sent')
    })
    assert.equal(await residentCount(), before)
  })

  test('an identity number already in the records is saved only when the user says so', async (t) => {
    const target = await freeBed()
    const known = (await env.api.get('/elders?q=LR-0001')).data.list[0]
    await env.page(t, async (page) => {
      const sent = watchAdmissions(page)
      await openElders(page)
      await page.getByRole('button', { name: '新增长者档案' }).click()
      const box = dialog(page, '新增长者档案')
      await fillAdmission(page, box, {
        name: '张秀英',
        birth_date: known.birth_date.slice(0, 10),
        id_card: known.id_card.toLowerCase(),
        roomLabel: target.roomLabel,
        bedLabel: target.bedLabel,
        deposit: '0',
        contact_name: '张伟',
        contact_phone: '13800002222',
      })
      const ask = page.locator('.el-message-box')
      for (const answer of ['取消', '仍要保存']) {
        await box.getByRole('button', { name: '保存档案' }).click()
        await ask.getByText(`该身份证号已登记为 ${known.name}（${known.elder_no}），仍要保存？`).waitFor()
        await ask.getByRole('button', { name: answer }).click()
        await ask.waitFor({ state: 'hidden' })
        assert.equal(sent.length, answer === '取消' ? 0 : 1)
      }
      await message(page, '建档成功，已分配床位并登记押金').waitFor()
    })
  })

  test('the drawer adds and deletes a contact, and an assessment changes the care level', async (t) => {
    await env.page(t, async (page) => {
      await openElders(page)
      const row = page.locator('.el-table__row', { hasText: 'LR-0003' })
      await row.getByRole('button', { name: '详情' }).click()
      const drawer = page.locator('.el-drawer:visible')
      await drawer.locator('.el-drawer__title', { hasText: /LR-0003$/ }).waitFor()
      await drawer.getByText('押金余额').waitFor()
      for (const section of ['监护关系', '护理评估记录', '账单记录'])
        await drawer.getByText(section, { exact: true }).waitFor()
      await reviewShot(page, 'elders-drawer')

      await drawer.getByRole('button', { name: '新增家属' }).click()
      const contact = dialog(page, '新增家属 / 紧急联系人')
      await contact.getByRole('button', { name: '保存' }).click()
      await message(page, '家属姓名与联系电话不能为空').waitFor()
      await formItem(contact, '姓名').locator('input').fill('王晓东')
      await formItem(contact, '关系').locator('input').fill('孙子')
      await formItem(contact, '联系电话').locator('input').fill('13700002222')
      await formItem(contact, '授权范围').locator('input').fill('探视')
      await contact.getByRole('button', { name: '保存' }).click()
      await message(page, '家属已添加').waitFor()
      const contactRow = drawer.locator('.hw-contacts .el-table__row', { hasText: '王晓东' })
      await contactRow.waitFor()
      assert.match(await contactRow.innerText(), /孙子[\s\S]*13700002222[\s\S]*探视/)

      await contactRow.getByRole('button', { name: '删除' }).click()
      const confirm = page.locator('.el-message-box')
      await confirm.getByText('确认删除联系人 王晓东？').waitFor()
      assert.equal(await confirm.locator('.el-message-box__title').innerText(), '删除确认')
      await confirm.getByRole('button', { name: '确定' }).click()
      await contactRow.waitFor({ state: 'detached' })

      await drawer.getByRole('button', { name: '护理评估' }).click()
      const assess = dialog(page, '护理等级评估')
      await assess.waitFor()
      await choose(page, formItem(assess, '评估结论').locator('.el-select'), '专护')
      await formItem(assess, '评估说明').locator('textarea').fill('夜间需专人看护')
      await reviewShot(page, 'elders-assess-dialog')
      await assess.getByRole('button', { name: '保存评估' }).click()
      await message(page, '评估已保存，护理等级已同步').waitFor()
      await drawer.locator('.hw-assesses .el-table__row', { hasText: '专护' }).first().waitFor()
      await drawer.locator('.hw-drawer-tags .el-tag', { hasText: /^专护$/ }).waitFor()
      await page.keyboard.press('Escape')
      await row.locator('.el-tag', { hasText: /^专护$/ }).waitFor()
    })
    const elder = (await env.api.get('/elders?q=LR-0003')).data.list[0]
    assert.equal(elder.care_level, '专护')
  })
})

describe('resident detail drawer', () => {
  test('shows the allergy history in red only when one is recorded', async (t) => {
    await env.page(t, async (page) => {
      await openElders(page)
      for (const [no, allergy, red] of [
        ['LR-0001', '青霉素过敏', true],
        ['LR-0005', '无', false],
      ]) {
        await page.locator('.el-table__row', { hasText: no }).getByRole('button', { name: '详情' }).click()
        const drawer = page.locator('.el-drawer:visible')
        await drawer.locator('.el-drawer__title', { hasText: new RegExp(`${no}$`) }).waitFor()
        const cell = drawer.locator('.el-descriptions__cell.el-descriptions__content').last()
        assert.equal((await cell.innerText()).trim(), allergy)
        assert.equal(await cell.locator('.hw-danger-text').count(), red ? 1 : 0, no)
        await page.keyboard.press('Escape')
        await drawer.waitFor({ state: 'hidden' })
      }
    })
  })
})

describe('resident page: editing, removal and the quick link', () => {
  test("the edit dialog keeps the resident's own bed and asks for no guardian", async (t) => {
    const elder = (await env.api.get('/elders?q=LR-0001')).data.list[0]
    await env.page(t, async (page) => {
      const puts = []
      page.on('request', (r) => r.method() === 'PUT' && puts.push(r.postDataJSON()))
      await openElders(page)
      await page.locator('.el-table__row', { hasText: 'LR-0001' }).getByRole('button', { name: '编辑' }).click()
      const box = dialog(page, '编辑长者档案')
      await box.waitFor()
      assert.equal(await formItem(box, '姓名').locator('input').inputValue(), elder.name)
      assert.equal(await formItem(box, '押金（元）').locator('input').inputValue(), (elder.deposit / 100).toFixed(2))
      for (const label of ['监护姓名', '监护电话', '与长者关系', '授权范围', '材料归档']) {
        assert.equal(await formItem(box, label).count(), 0, label)
      }
      const bedChoices = await optionTexts(page, formItem(box, '房号 / 床位').locator('.el-select').nth(1))
      assert.ok(bedChoices.includes(`${elder.bed_no}（在住）`), bedChoices.join(' '))
      await reviewShot(page, 'elders-edit-dialog')
      await formItem(box, '饮食禁忌').locator('input').fill('忌辛辣')
      await box.getByRole('button', { name: '保存档案' }).click()
      await message(page, '档案已更新').waitFor()
      assert.equal(puts.length, 1)
      assert.equal(puts[0].bed_id, elder.bed_id)
      assert.equal(puts[0].deposit, elder.deposit)
      assert.equal('contact_name' in puts[0], false)
    })
    const after = (await env.api.get(`/elders/${elder.id}`)).data
    assert.equal(after.elder.diet_taboo, '忌辛辣')
    assert.equal(after.elder.bed_id, elder.bed_id)
  })

  test('removal asks first and moves a resident who has left to the history', async (t) => {
    const elder = (await env.api.get('/elders?status=退住')).data.list[0]
    await env.page(t, async (page) => {
      await openElders(page)
      const row = page.locator('.el-table__row', { hasText: elder.elder_no })
      await row.getByRole('button', { name: '删除' }).click()
      const confirm = page.locator('.el-message-box')
      await confirm.getByText(`确认将 ${elder.name}（${elder.elder_no}）档案转入历史库？`).waitFor()
      assert.equal(await confirm.locator('.el-message-box__title').innerText(), '删除确认')
      await confirm.getByRole('button', { name: '确定' }).click()
      await message(page, '已转入历史库').waitFor()
      await row.waitFor({ state: 'detached' })
    })
  })

  test('#/elders?action=create opens the admission dialog at once', async (t) => {
    await env.page(t, async (page) => {
      await env.open(page, 'nurse_head', '#/elders?action=create')
      await dialog(page, '新增长者档案').waitFor()
    })
  })
})

describe('resident page for readers', () => {
  test('a caregiver sees only its floor, masked numbers, a disabled export and only 详情', async (t) => {
    const floorNames = (await env.api.get(`/elders?floor=${encodeURIComponent('3 楼东区')}&page_size=200`)).data.list
      .map((e) => e.name)
      .sort()
    assert.ok(floorNames.length > 0)
    assert.ok(floorNames.length < (await residentCount()), 'other floors have residents too')
    await env.page(t, async (page) => {
      await openElders(page, 'caregiver')
      await page.locator('.el-table__row').first().waitFor()
      // Its floor is the only one the filter offers, and no admission rule is read out to it.
      const floor = page.locator('.hw-filter-bar .el-select').nth(2)
      assert.equal((await floor.innerText()).trim(), '3 楼东区')
      assert.match(await floor.locator('.el-select__wrapper').getAttribute('class'), /is-disabled/)
      assert.equal(
        await page.locator('.hw-page-desc').innerText(),
        '身份信息、监护关系、健康信息与床位分配的统一起点。',
      )
      const rows = page.locator('.hw-elder-table .el-table__body-wrapper .el-table__row')
      // The first rows may belong to a load the floor preset replaces: wait for the floor's rows.
      await page.waitForFunction(
        (n) => document.querySelectorAll('.hw-elder-table .el-table__body-wrapper .el-table__row').length === n,
        floorNames.length,
      )
      const count = await rows.count()
      const names = []
      for (let i = 0; i < count; i++) {
        const cells = rows.nth(i).locator('td')
        names.push((await cells.nth(1).locator('.hw-cell-main').innerText()).trim())
        assert.match((await cells.nth(2).innerText()).trim(), /^\d{3}\*{11}[\dX]{4}$/)
      }
      assert.deepEqual(names.sort(), floorNames)
      assert.equal(await page.getByRole('button', { name: '导出档案' }).isDisabled(), true)
      assert.equal(await page.getByRole('button', { name: '新增长者档案' }).count(), 0)
      const actions = await rows.first().locator('.hw-actions').innerText()
      assert.equal(actions.trim(), '详情')
      for (const label of ['编辑', '删除']) assert.equal(await page.getByRole('button', { name: label }).count(), 0)
      await reviewShot(page, 'elders-caregiver')

      await rows.first().getByRole('button', { name: '详情' }).click()
      const drawer = page.locator('.el-drawer:visible')
      await drawer.getByText('押金余额').waitFor()
      assert.match(await drawer.locator('.el-descriptions').innerText(), /\d{3}\*{11}[\dX]{4}/)
      for (const label of ['护理评估', '新增家属', '删除'])
        assert.equal(await drawer.getByRole('button', { name: label }).count(), 0)
    })
  })

  test('a nurse downloads the resident export with the BOM and the heading line', async (t) => {
    await env.page(t, async (page) => {
      await openElders(page, 'nurse')
      await page.locator('.el-table__row').first().waitFor()
      assert.equal(await page.getByRole('button', { name: '新增长者档案' }).count(), 0)
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: '导出档案' }).click(),
      ])
      const bytes = await readFile(await download.path())
      assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf])
      const text = bytes.subarray(3).toString('utf8')
      assert.ok(text.startsWith('档案号,姓名,性别,年龄,房号,护理等级,状态,入住日期,疾病,过敏史\r\n'), text.slice(0, 80))
      assert.match(text, /LR-0001,张秀英,/)
      assert.match(download.suggestedFilename(), /\.csv$/)
    })
  })

  test('in the desktop window setting (API on another origin) the page writes and downloads the export', async (t) => {
    await env.page(t, async (page, context) => {
      // As in the window: the page's origin is not the API's, and the bridge names the API.
      await context.addInitScript((apiBase) => {
        window.hearthwell = { GetApiBase: () => Promise.resolve(apiBase) }
      }, env.program.base)
      const crossOrigin = { url: `http://localhost:${env.program.port}/` }
      await openAs(page, crossOrigin, 'nurse_head', passwordOf('nurse_head'), '#/elders')
      const row = page.locator('.el-table__row', { hasText: 'LR-0005' })
      await row.getByRole('button', { name: '详情' }).click()
      const drawer = page.locator('.el-drawer:visible')
      await drawer.getByRole('button', { name: '新增家属' }).click()
      const contact = dialog(page, '新增家属 / 紧急联系人')
      await formItem(contact, '姓名').locator('input').fill('陈立新')
      await formItem(contact, '联系电话').locator('input').fill('13600003333')
      await contact.getByRole('button', { name: '保存' }).click()
      await message(page, '家属已添加').waitFor()
      const contactRow = drawer.locator('.hw-contacts .el-table__row', { hasText: '陈立新' })
      await contactRow.getByRole('button', { name: '删除' }).click()
      await page.locator('.el-message-box').getByRole('button', { name: '确定' }).click()
      await contactRow.waitFor({ state: 'detached' })
      await page.keyboard.press('Escape')

      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: '导出档案' }).click(),
      ])
      // The server's name when the API lets the page read Content-Disposition, else the page's fallback.
      assert.match(download.suggestedFilename(), /^(hearthwell-elders|长者档案)\.csv$/)
      const bytes = await readFile(await download.path())
      assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf])
    })
  })
})
