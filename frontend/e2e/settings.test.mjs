// The settings page in a real browser against the real program, as the administrator: the account
// dialog that follows the role, a password reset, disabling an account whose session is open, the
// account search, and saving a parameter.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { apiLogin, login, reviewShot } from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'
import { choose, dialog, formItem, message } from './support/ui.mjs'

// env.api: the API signed in as the administrator
const env = sharedProgram({ api: 'admin' })

const openSettings = (page) => env.open(page, 'admin', '#/settings')

/** The account row whose account name is exactly `username`. */
function userRow(page, username) {
  return page
    .locator('.hw-user-table .el-table__body .el-table__row')
    .filter({ has: page.locator('td:first-child', { hasText: new RegExp(`^\\s*${username}\\s*$`) }) })
}

async function user(username) {
  return (await env.api.get('/users')).data.find((u) => u.username === username)
}

describe('settings page as the administrator', () => {
  test('creates a caregiver with a floor, and a family account whose floor typed earlier is kept', async (t) => {
    const resident = (await env.api.get('/elder-options')).data[1]
    await env.page(t, async (page) => {
      await openSettings(page)
      await userRow(page, 'admin').waitFor()
      await reviewShot(page, 'settings-users')

      await page.getByRole('button', { name: '新增账号' }).click()
      let box = dialog(page, '新增账号')
      await formItem(box, '登录账号').locator('input').fill('caregiver02')
      await formItem(box, '初始密码').locator('input').fill('12345')
      await formItem(box, '姓名').locator('input').fill('赵阿姨')
      await choose(page, formItem(box, '角色').locator('.el-select'), '护理员')
      await formItem(box, '负责楼层').locator('input').fill('2 楼西区')
      await box.getByRole('button', { name: '保存账号' }).click()
      await message(page, '初始密码不能少于 6 位').waitFor()
      await formItem(box, '初始密码').locator('input').fill('pass-123')
      await reviewShot(page, 'settings-user-dialog')
      await box.getByRole('button', { name: '保存账号' }).click()
      await message(page, '账号已创建').waitFor()
      await box.waitFor({ state: 'hidden' })
      assert.match(await userRow(page, 'caregiver02').innerText(), /护理员 · 2 楼西区/)
      const stored = await user('caregiver02')
      assert.equal(stored.floor, '2 楼西区')
      assert.equal((await apiLogin(env.program.base, 'caregiver02', 'pass-123')).status, 200)

      await page.getByRole('button', { name: '新增账号' }).click()
      box = dialog(page, '新增账号')
      await formItem(box, '登录账号').locator('input').fill('family02')
      await formItem(box, '初始密码').locator('input').fill('pass-456')
      await formItem(box, '姓名').locator('input').fill('钱女士')
      await choose(page, formItem(box, '角色').locator('.el-select'), '护理员')
      await formItem(box, '负责楼层').locator('input').fill('3 楼东区')
      await choose(page, formItem(box, '角色').locator('.el-select'), '家属（只读）')
      await formItem(box, '绑定长者').waitFor()
      assert.equal(await formItem(box, '负责楼层').count(), 0, 'the floor field is hidden')
      assert.equal(await formItem(box, '登录账号').locator('input').inputValue(), 'family02')
      await choose(page, formItem(box, '绑定长者').locator('.el-select'), `${resident.name}（${resident.elder_no}）`)
      await box.getByRole('button', { name: '保存账号' }).click()
      // The first account's toast may still be fading out: the closed dialog says this one was saved.
      await box.waitFor({ state: 'hidden' })
      await message(page, '账号已创建').waitFor()
      const family = await user('family02')
      assert.equal(family.role, 'family')
      assert.equal(family.elder_id, resident.id)
      assert.equal(family.floor, '3 楼东区', 'what was typed for the other role is sent too')
      assert.match(await userRow(page, 'family02').innerText(), new RegExp(`家属 · 绑定长者 ${resident.id}`))
    })
  })

  test('resets a password through the prompt', async (t) => {
    await env.page(t, async (page) => {
      await openSettings(page)
      await userRow(page, 'rehab').getByRole('button', { name: '重置密码' }).click()
      const box = page.locator('.el-message-box:visible')
      await box.locator('.el-message-box__title', { hasText: '重置密码' }).waitFor()
      await box.getByText('为账号 rehab 设置新密码（不少于 6 位）').waitFor()
      const input = box.locator('input')
      assert.match(await input.inputValue(), /^\d{6}$/, 'a fresh six-digit password is offered')
      await input.fill('12345')
      await box.getByRole('button', { name: /确定|OK/ }).click()
      await box.getByText('密码不能少于 6 位').waitFor()
      await input.fill('rehab-2025')
      await box.getByRole('button', { name: /确定|OK/ }).click()
      await message(page, '密码已重置').waitFor()
    })
    assert.equal((await apiLogin(env.program.base, 'rehab', 'rehab-2025')).status, 200)
    assert.equal((await apiLogin(env.program.base, 'rehab', '123456')).status, 401)
  })

  test('disabling an account sends its open session to the login page; enabling brings it back', async (t) => {
    await env.page(t, async (doctorPage) => {
      await login(doctorPage, env.program.url, 'doctor', '123456')
      await doctorPage.waitForURL(/#\/dashboard$/)
      await env.page(t, async (page) => {
        await openSettings(page)
        await userRow(page, 'doctor').getByRole('button', { name: '停用' }).click()
        const box = page.locator('.el-message-box:visible')
        await box.locator('.el-message-box__title', { hasText: '账号状态' }).waitFor()
        await box.getByText('确认停用账号 doctor？').waitFor()
        await box.getByRole('button', { name: /确定|OK/ }).click()
        await message(page, '账号已停用').waitFor()
        const row = userRow(page, 'doctor')
        await row.getByRole('button', { name: '启用' }).waitFor()
        assert.match(await row.innerText(), /停用/)

        // The doctor's next request finds the session ended.
        await doctorPage.goto(`${env.program.url}#/elders`)
        await doctorPage.waitForURL(/#\/login$/)
        await login(doctorPage, env.program.url, 'doctor', '123456')
        await message(doctorPage, '账号已停用，请联系管理员').waitFor()

        await row.getByRole('button', { name: '启用' }).click()
        await page.locator('.el-message-box:visible').getByText('确认启用账号 doctor？').waitFor()
        await page
          .locator('.el-message-box:visible')
          .getByRole('button', { name: /确定|OK/ })
          .click()
        await message(page, '账号已启用').waitFor()
        await row.getByRole('button', { name: '停用' }).waitFor()
      })
    })
    const doctor = await user('doctor')
    assert.equal(doctor.status, '启用')
    assert.equal((await apiLogin(env.program.base, 'doctor', '123456')).status, 200)
  })

  test('searches accounts in the page, in any case', async (t) => {
    await env.page(t, async (page) => {
      await openSettings(page)
      await userRow(page, 'admin').waitFor()
      let requests = 0
      page.on('request', (r) => {
        if (r.url().includes('/api/')) requests++
      })
      await page.getByPlaceholder('账号 / 姓名').fill('NURSE')
      await page
        .locator('.hw-filter-bar', { hasText: '个账号' })
        .getByText(/共\s*2\s*个账号/)
        .waitFor()
      assert.equal(await userRow(page, 'nurse').count(), 1)
      assert.equal(await userRow(page, 'nurse_head').count(), 1)
      assert.equal(requests, 0)
    })
  })

  test('saves a parameter trimmed, and it takes effect at once', async (t) => {
    await env.page(t, async (page) => {
      await openSettings(page)
      await page.getByRole('tab', { name: '系统参数' }).click()
      const row = page.locator('.hw-config-table .el-table__row', { hasText: 'temp_threshold' })
      await row.waitFor()
      await reviewShot(page, 'settings-config')
      await row.locator('input').fill('  37.8 ')
      await page.getByRole('button', { name: '保存参数' }).click()
      await message(page, '系统参数已保存').waitFor()
      await page.waitForFunction(
        () =>
          [...document.querySelectorAll('.hw-config-table .el-table__row')]
            .find((r) => r.textContent.includes('temp_threshold'))
            ?.querySelector('input')?.value === '37.8',
      )
    })
    const config = (await env.api.get('/config')).data
    assert.equal(config.find((c) => c.key === 'temp_threshold').value, '37.8')
    const log = (await env.api.get('/logs?page_size=1')).data.list[0]
    assert.equal(log.action, '修改参数')
    assert.equal(log.after_value, '更新 17 项参数')
  })
})
