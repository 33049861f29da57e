// The shell in a real browser against the real program: login, menus by role, the route
// guard, a session lost with a restart, and logout.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { describe, test } from 'node:test'
import {
  ADMIN,
  STAFF_PASSWORD,
  apiLogin,
  frontendDir,
  login,
  removeDir,
  reviewShot,
  startProgram,
  toast,
} from './support/harness.mjs'
import { sharedProgram } from './support/suite.mjs'

const tables = JSON.parse(readFileSync(`${frontendDir}/src/auth/roles.json`, 'utf8'))

const GROUPS = ['照护总览', '长者与照护', '医疗与生活', '家属与安全', '运营与结算', '数据与系统']
const ALL_ITEMS = [
  '工作台',
  '长者档案',
  '床位与楼层',
  '照护计划',
  '护理执行记录',
  '医嘱与用药',
  '体征与健康',
  '膳食管理',
  '康复与活动',
  '家属与探访',
  '安全与事件',
  '员工与排班',
  '收费与结算',
  '物资与耗材',
  '统计报表',
  '系统设置',
  '操作日志',
  '关于我们',
]

const env = sharedProgram()

async function menuLabels(page) {
  await page.locator('.hw-menu-item').first().waitFor()
  return page.locator('.hw-menu-item .hw-menu-label').allTextContents()
}

async function signedIn(page, account, password) {
  await login(page, env.program.url, account, password)
  await page.waitForURL(/#\/dashboard$/)
  await page.locator('.hw-placeholder, .hw-page').first().waitFor()
}

describe('login page', () => {
  test('renders the form, the brand half and the hints', async (t) => {
    await env.page(t, async (page) => {
      await page.goto(env.program.url)
      await page.waitForURL(/#\/login$/)
      await page.getByRole('heading', { name: '欢迎登录' }).waitFor()
      for (const text of [
        '桐荫里 Hearthwell',
        'Hearthwell 养老机构一体化管理',
        '长者档案 · 照护执行 · 医嘱用药 · 收费结算',
        '专业养老照护运营管理平台',
        '角色权限，操作全程留痕',
        '用药双人核对，体征自动预警',
        '远舟软件 · 桐荫里 Hearthwell',
      ]) {
        assert.ok(await page.getByText(text, { exact: true }).first().isVisible(), text)
      }
      assert.match(
        await page.locator('.hw-login-hint').innerText(),
        /^初始管理员账号：admin，登录后在系统设置中修改密码。$/,
      )
      assert.match(await page.locator('.hw-login-foot').innerText(), /联系电话：\S+/)
      assert.equal(await page.title(), '登录 · 桐荫里 Hearthwell')
      const account = page.getByPlaceholder('请输入账号')
      assert.ok(await account.evaluate((el) => el === document.activeElement), 'account field has the focus')
      assert.equal(await page.getByPlaceholder('请输入密码').getAttribute('type'), 'password')
      assert.equal(await page.locator('img[alt="远舟软件"]').count(), 1)
      assert.ok(
        await page.locator('img[alt="远舟软件"]').evaluate((img) => img.complete && img.naturalWidth > 0),
        'logo loads',
      )
      await reviewShot(page, 'login')

      await page.getByRole('button', { name: '登 录' }).click()
      await page.getByText('请输入登录账号').waitFor()
      await page.getByText('请输入密码', { exact: true }).waitFor()
      assert.match(page.url(), /#\/login$/)
    })
  })

  test('shows only the form half below 900 px', async (t) => {
    await env.page(
      t,
      async (page) => {
        await page.goto(env.program.url)
        await page.getByRole('heading', { name: '欢迎登录' }).waitFor()
        assert.equal(await page.locator('.hw-login-intro').isVisible(), false)
        await reviewShot(page, 'login-narrow')
      },
      { viewport: { width: 860, height: 760 } },
    )
  })

  // index.html draws the login screen's frame before the scripts run; the page then draws over it.
  // The app's entry script is held back to look at the frame alone.
  async function frameThenPage(page) {
    let release
    const held = new Promise((resolve) => (release = resolve))
    await page.route(/\/assets\/index-[\w-]+\.js$/, async (route) => {
      await held
      await route.continue()
    })
    await page.goto(env.program.url, { waitUntil: 'commit' })
    await page.locator('#app > .hw-login .hw-login-logo img').waitFor()
    const boxes = () =>
      page.evaluate(() =>
        ['.hw-login-stage', '.hw-login-card', '.hw-login-intro', '.hw-login-logo'].map((sel) => {
          const el = document.querySelector(sel)
          const r = el.getBoundingClientRect()
          return [sel, r.x, r.y, r.width, r.height, getComputedStyle(el).backgroundImage]
        }),
      )
    const frame = await boxes()
    release()
    await page.getByRole('heading', { name: '欢迎登录' }).waitFor()
    return { frame, login: await boxes() }
  }

  for (const viewport of [
    { width: 1440, height: 900 },
    { width: 1180, height: 740 },
  ]) {
    test(`the frame drawn before the scripts sits where the login page then draws it (${viewport.width}×${viewport.height})`, async (t) => {
      await env.page(
        t,
        async (page) => {
          const { frame, login } = await frameThenPage(page)
          assert.deepEqual(login, frame)
          assert.equal(await page.locator('#app > .hw-login').count(), 1, 'the page replaced the frame')
        },
        { viewport },
      )
    })
  }

  test('a stored session gets no login frame before the start page', async (t) => {
    await env.page(t, async (page) => {
      await page.addInitScript(() => localStorage.setItem('hw_token', 'stale'))
      await page.route(/\/assets\/index-[\w-]+\.js$/, (route) => route.abort())
      await page.goto(env.program.url)
      assert.equal(await page.locator('.hw-login').count(), 0)
    })
  })

  test('Enter in the account field moves to the password, Enter there signs in', async (t) => {
    await env.page(t, async (page) => {
      await page.goto(env.program.url)
      const account = page.getByPlaceholder('请输入账号')
      await account.fill(ADMIN.account)
      await account.press('Enter')
      const password = page.getByPlaceholder('请输入密码')
      assert.ok(await password.evaluate((el) => el === document.activeElement), 'the password field has the focus')
      assert.match(page.url(), /#\/login$/)
      await password.fill(ADMIN.password)
      await password.press('Enter')
      await page.waitForURL(/#\/dashboard$/)
    })
  })

  test('a wrong password shows "账号或密码错误" and stays on the login page', async (t) => {
    await env.page(t, async (page) => {
      await login(page, env.program.url, 'admin', 'wrong-password')
      await toast(page, '账号或密码错误').waitFor()
      assert.match(page.url(), /#\/login$/)
      assert.equal(await page.evaluate(() => localStorage.getItem('hw_token')), null)
      assert.equal(await page.getByRole('button', { name: '登 录' }).isEnabled(), true)
    })
  })
})

describe('layout', () => {
  test('admin lands on /dashboard with every menu group, and every item leads to a page', async (t) => {
    await env.page(t, async (page) => {
      await signedIn(page, ADMIN.account, ADMIN.password)
      await toast(page, '登录成功').waitFor()
      assert.deepEqual(await page.locator('.hw-menu-group-label').allTextContents(), GROUPS)
      assert.deepEqual(await menuLabels(page), ALL_ITEMS)
      assert.equal(await page.title(), '工作台 · 桐荫里 Hearthwell')
      assert.equal(await page.locator('.hw-menu-item.is-active .hw-menu-label').innerText(), '工作台')
      await page.getByText('单机版 · 本地数据 · 离线运行').waitFor()
      assert.match(await page.locator('.hw-user').innerText(), /院长 \/ 管理员/)
      const stored = await page.evaluate(() => ({
        token: localStorage.getItem('hw_token'),
        user: JSON.parse(localStorage.getItem('hw_user')),
        menus: JSON.parse(localStorage.getItem('hw_menus')),
      }))
      assert.match(stored.token, /^[0-9a-f]{48}$/)
      assert.equal(stored.user.account, 'admin')
      assert.deepEqual(stored.menus, tables.roleMenus.admin)
      await reviewShot(page, 'layout-admin')

      for (const label of ALL_ITEMS.slice(1)) {
        await page.locator('.hw-menu-item', { hasText: label }).click()
        await page.locator('.hw-menu-item.is-active', { hasText: label }).waitFor()
        await page.locator('.hw-page-title').first().waitFor() // a built page or the placeholder
        assert.match(await page.title(), / · 桐荫里 Hearthwell$/)
      }
      await page.waitForURL(/#\/about$/)
      assert.equal(await page.title(), '关于我们 · 桐荫里 Hearthwell')
    })
  })

  test('the window bar marks its drag region and does nothing in a browser', async (t) => {
    await env.page(t, async (page) => {
      await signedIn(page, ADMIN.account, ADMIN.password)
      const bar = page.locator('.hw-window-bar')
      assert.equal(await bar.evaluate((el) => getComputedStyle(el).getPropertyValue('--hw-drag').trim()), 'drag')
      const buttons = bar.locator('button')
      assert.deepEqual(await buttons.evaluateAll((bs) => bs.map((b) => b.title)), ['最小化', '最大化/还原', '关闭'])
      for (const drag of await buttons.evaluateAll((bs) =>
        bs.map((b) => getComputedStyle(b).getPropertyValue('--hw-drag').trim()),
      )) {
        assert.equal(drag, 'no-drag')
      }
      await buttons.nth(0).click()
      await buttons.nth(1).click()
      await buttons.nth(2).click()
      await bar.dblclick({ position: { x: 300, y: 19 } })
      assert.match(page.url(), /#\/dashboard$/)
    })
  })

  test('in the desktop window the API base comes from the bridge and the bar calls it', async (t) => {
    await env.page(t, async (page, context) => {
      // As in the window, the page's origin is not the API's: the page is opened under
      // "localhost" while the bridge names 127.0.0.1.
      await context.addInitScript((apiBase) => {
        window.__calls = []
        const record = (name) => () => {
          window.__calls.push(name)
          return Promise.resolve()
        }
        window.hearthwell = {
          GetApiBase: () => Promise.resolve(apiBase),
          WindowMinimise: record('WindowMinimise'),
          WindowToggleMaximise: record('WindowToggleMaximise'),
          Quit: record('Quit'),
        }
      }, env.program.base)
      const apiHosts = new Set()
      page.on('request', (r) => {
        const u = new URL(r.url())
        if (u.pathname.startsWith('/api/')) apiHosts.add(u.host)
      })
      await login(page, `http://localhost:${env.program.port}/`, ADMIN.account, ADMIN.password)
      await page.waitForURL(/#\/dashboard$/)
      // The start page's figures arrived through the API the bridge named.
      await page.locator('.hw-dash-day').first().waitFor()
      assert.deepEqual([...apiHosts], [`127.0.0.1:${env.program.port}`])
      const buttons = page.locator('.hw-window-bar button')
      await buttons.nth(0).click()
      await buttons.nth(1).click()
      await page.locator('.hw-window-bar-left').dblclick({ position: { x: 300, y: 19 } })
      await buttons.nth(2).click()
      assert.deepEqual(await page.evaluate(() => window.__calls), [
        'WindowMinimise',
        'WindowToggleMaximise',
        'WindowToggleMaximise',
        'Quit',
      ])
    })
  })

  test('a bridge that cannot name the API leaves the page on its own origin', async (t) => {
    await env.page(t, async (page, context) => {
      await context.addInitScript(() => {
        window.hearthwell = { GetApiBase: () => Promise.reject(new Error('no host')) }
      })
      const warnings = []
      page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()))
      await signedIn(page, ADMIN.account, ADMIN.password)
      assert.ok(warnings.includes('获取本地接口地址失败，使用同源 /api'), warnings.join('\n'))
    })
  })

  test('a caregiver sees only its five items and is told why #/finance leads to /dashboard', async (t) => {
    await env.page(t, async (page) => {
      await signedIn(page, 'caregiver', STAFF_PASSWORD)
      assert.deepEqual(await menuLabels(page), ['工作台', '长者档案', '护理执行记录', '体征与健康', '关于我们'])
      assert.deepEqual(await page.locator('.hw-menu-group-label').allTextContents(), [
        '照护总览',
        '长者与照护',
        '医疗与生活',
        '数据与系统',
      ])
      await reviewShot(page, 'layout-caregiver')
      await page.goto(`${env.program.url}#/finance`)
      await page.waitForURL(/#\/dashboard$/)
      await toast(page, '当前账号无权访问该页面').waitFor()
      await page.goto(`${env.program.url}#/settings`)
      await page.waitForURL(/#\/dashboard$/)
      await page.goto(`${env.program.url}#/care-logs`)
      await page.waitForURL(/#\/care-logs$/)
      // The page arrives with its own code, the menu follows it.
      await page.locator('.hw-menu-item.is-active .hw-menu-label', { hasText: '护理执行记录' }).waitFor()
      assert.equal(await page.locator('.hw-menu-item.is-active').count(), 1)
    })
  })

  test('the user menu shows the account and logout asks before it ends the session', async (t) => {
    await env.page(t, async (page) => {
      await signedIn(page, ADMIN.account, ADMIN.password)
      const token = await page.evaluate(() => localStorage.getItem('hw_token'))

      await page.locator('.hw-user').click()
      await page.getByText('账号信息：admin').click()
      await page.locator('.el-message').filter({ hasText: '（院长 / 管理员）' }).waitFor()

      await page.locator('.hw-user').click()
      await page.getByText('退出登录', { exact: true }).click()
      const box = page.locator('.el-message-box')
      await box.getByText('确认退出当前账号？').waitFor()
      assert.equal(await box.locator('.el-message-box__title').innerText(), '退出登录')
      await reviewShot(page, 'logout-confirm')
      await box.getByRole('button', { name: '取消' }).click()
      await box.waitFor({ state: 'hidden' })
      assert.match(page.url(), /#\/dashboard$/)
      assert.equal(await page.evaluate(() => localStorage.getItem('hw_token')), token)

      await page.locator('.hw-user').click()
      await page.getByText('退出登录', { exact: true }).click()
      await box.getByRole('button', { name: '确定' }).click()
      await page.waitForURL(/#\/login$/)
      await page.getByRole('heading', { name: '欢迎登录' }).waitFor()
      assert.deepEqual(
        await page.evaluate(() => ['hw_token', 'hw_user', 'hw_menus'].map((k) => localStorage.getItem(k))),
        [null, null, null],
      )
      // The logout reached the server: the old token is dead.
      for (let i = 0; i < 50; i++) {
        const res = await fetch(`${env.program.base}/api/me`, { headers: { Authorization: `Bearer ${token}` } })
        if (res.status === 401) break
        assert.ok(i < 49, 'token still valid after logout')
        await new Promise((r) => setTimeout(r, 50))
      }
      await page.goto(`${env.program.url}#/dashboard`)
      await page.waitForURL(/#\/login$/)
    })
  })
})

describe('role tables', () => {
  test('the menus and role names the server sends match the front end tables', async (t) => {
    for (const role of Object.keys(tables.roleNames)) {
      const account = role === 'family' ? 'family_md001' : role
      const password = role === 'admin' ? ADMIN.password : STAFF_PASSWORD
      const { status, body } = await apiLogin(env.program.base, account, password)
      if (status === 403 && body.code === 'USER_DISABLED') {
        t.diagnostic(`${account} is disabled in the demonstration data; not compared`)
        continue
      }
      assert.equal(status, 200, `${account}: ${JSON.stringify(body)}`)
      assert.deepEqual(body.data.menus, tables.roleMenus[role], `menus of ${role}`)
      assert.equal(body.data.user.role, role)
      assert.equal(body.data.user.role_name, tables.roleNames[role], `name of ${role}`)
    }
  })
})

describe('stale session', () => {
  test('a token kept from an earlier run sends the user to the login page', async (t) => {
    const first = await startProgram()
    let second
    try {
      await env.page(t, async (page) => {
        await login(page, first.url, ADMIN.account, ADMIN.password)
        await page.waitForURL(/#\/dashboard$/)
        const token = await page.evaluate(() => localStorage.getItem('hw_token'))
        assert.ok(token)
        // Sessions live only in memory: the next run of the program does not know this one.
        await first.stop()
        second = await startProgram({ dataDir: first.dataDir, port: first.port })
        await page.goto(first.url)
        await toast(page, '登录已失效，请重新登录').waitFor()
        await page.waitForURL(/#\/login$/)
        await page.getByRole('heading', { name: '欢迎登录' }).waitFor()
        assert.equal(await page.evaluate(() => localStorage.getItem('hw_token')), null)
        await reviewShot(page, 'stale-session')
      })
    } finally {
      await first.stop()
      await second?.stop()
      removeDir(first.dataDir)
    }
  })
})
