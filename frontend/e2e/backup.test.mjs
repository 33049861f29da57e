// The backup tab of the settings page and the about page, as the administrator: a backup made
// from the tab, a restore of it with the confirmation that ends at the login page, a file that
// is no backup refused before anything is sent, and the system information.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { describe, test } from 'node:test'
import { reviewShot } from './support/harness.mjs'
import { passwordOf, sharedProgram } from './support/suite.mjs'
import { apiAs, message } from './support/ui.mjs'

const env = sharedProgram({ api: 'admin' })

async function openBackupTab(page) {
  await env.open(page, 'admin', '#/settings')
  await page.getByRole('tab', { name: '数据备份' }).click()
  await page.getByText('恢复操作会覆盖当前数据库，系统会先自动生成一份安全备份。恢复后需重新登录。').waitFor()
}

function messageBox(page, title) {
  return page.locator('.el-message-box').filter({ has: page.locator('.el-message-box__title', { hasText: title }) })
}

describe('backups as the administrator', () => {
  test('backs up from the tab, restores that backup and signs in again', async (t) => {
    await env.page(t, async (page) => {
      await openBackupTab(page)
      await page.getByText(`备份目录：${join(env.program.dataDir, 'backups')}`).waitFor()

      await page.getByRole('button', { name: '立即备份' }).click()
      const ask = messageBox(page, '立即备份')
      await ask.getByText('请输入备份说明（可选）').waitFor()
      assert.equal(await ask.locator('input').inputValue(), '手动备份')
      await ask.getByRole('button', { name: /确定|OK/ }).click()
      await message(page, '备份完成：').waitFor()

      const list = (await env.api.get('/backups')).data.list
      const name = list[0].file_path.split('/').at(-1)
      const row = page.locator('.hw-backup-table .el-table__row').filter({ hasText: name })
      await row.waitFor()
      assert.match(await row.innerText(), /可用/)
      assert.match(await row.innerText(), new RegExp(`${list[0].sha256.slice(0, 16)}…`))
      await reviewShot(page, 'backup-tab')
      await page.setViewportSize({ width: 1180, height: 740 })
      await reviewShot(page, 'backup-tab-narrow')

      await page.locator('input[type=file]').setInputFiles(join(env.program.dataDir, 'backups', name))
      const sure = messageBox(page, '数据恢复')
      await sure.getByText(`确认使用备份文件“${name}”覆盖当前数据库？`).waitFor()
      await sure.getByRole('button', { name: '确认恢复' }).click()
      const done = message(page, '恢复成功，恢复前备份：')
      await done.waitFor()
      const safety = (await done.innerText()).split('恢复前备份：')[1].trim()
      await page.waitForURL(/#\/login$/)
      await page.getByPlaceholder('请输入账号').waitFor()
      // The safety backup lies beside the restored one.
      assert.equal(dirname(safety), join(env.program.dataDir, 'backups'))
      assert.ok(existsSync(safety), safety)
    })
  })

  test('a file that is not a .db backup is refused before anything is sent', async (t) => {
    await env.page(t, async (page) => {
      await openBackupTab(page)
      let sent = false
      page.on('request', (r) => (sent ||= r.url().includes('/api/restore')))
      await page.locator('input[type=file]').setInputFiles({
        name: '备份说明.txt',
        mimeType: 'text/plain',
        buffer: Buffer.from('不是备份'),
      })
      await message(page, '仅支持 .db 备份文件').waitFor()
      assert.equal(await messageBox(page, '数据恢复').count(), 0)
      assert.equal(sent, false)
    })
  })
})

describe('about page', () => {
  test('shows the product and where this installation keeps its data', async (t) => {
    // A session of its own: the restore above ended every session.
    const api = await apiAs(env.program.base, 'admin', passwordOf('admin'))
    const info = (await api.get('/system/info')).data
    await env.page(t, async (page) => {
      await env.open(page, 'admin', '#/about')
      await page.getByText('桐荫里 Hearthwell 由远舟软件研发，面向敬老院、养老院、护理院与社区养老照护机构。').waitFor()
      await page.getByText('V1.0.0 单机版').waitFor()
      await page.getByText(info.data_dir, { exact: true }).waitFor()
      for (const text of [info.db_path, info.backup_dir, info.log_dir])
        await page.getByText(text, { exact: true }).waitFor()
      assert.match(await page.locator('.hw-about-banner').innerText(), new RegExp(info.phone))
      assert.match(await page.locator('.hw-about-banner').innerText(), /微信同步 · 开发者联系电话/)
      await page.getByText('数据全部保存在本机，请定期使用“系统设置 → 数据备份”导出备份。').waitFor()
      await reviewShot(page, 'about-page')
      await page.setViewportSize({ width: 1180, height: 740 })
      await reviewShot(page, 'about-page-narrow')
    })
  })
})
