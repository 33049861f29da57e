// The start and end of a browser-test file: one program on a fresh data directory and one
// Chromium, shared by the file's tests.
//
//   const env = sharedProgram({ api: 'nurse_head' })
//   test('…', (t) => env.page(t, async (page) => {
//     await env.open(page, 'nurse_head', '#/beds')
//     …
//   }))
//
// Tests that are not about signing in start signed in instead, with one login per account and file:
//   test('…', (t) => env.signedIn(t, 'supply', '#/supplies', async (page) => { … }))
import { after, before } from 'node:test'
import { ADMIN, STAFF_PASSWORD, launchBrowser, removeDir, startProgram, withPage } from './harness.mjs'
import { apiAs, openAs, sessionState } from './ui.mjs'

/** The demonstration password of `account`. */
export function passwordOf(account) {
  return account === ADMIN.account ? ADMIN.password : STAFF_PASSWORD
}

/**
 * Starts the program and the browser before the file's first test and ends both after its
 * last. With `api` (an account name) `env.api` is an API client signed in as that account.
 * The fields of the returned object are set once the `before` hook has run.
 */
export function sharedProgram({ api } = {}) {
  const env = {
    program: undefined,
    browser: undefined,
    api: undefined,
    /** Runs `body(page, context)` in a fresh browser context; see withPage. */
    page: (t, body, options) => withPage(t, env.browser, body, options),
    /** Signs in as `account` (its demonstration password) and opens `hash`, e.g. "#/elders". */
    open: (page, account, hash) => openAs(page, env.program, account, passwordOf(account), hash),
    /**
     * Runs `body(page, context)` in a fresh context that starts with the stored session of
     * `account` (signed in once per file through the API) and has `hash` open, its title shown.
     * `options.menus` adds menu keys to the stored session, so a page can be seen by a role that
     * may not write in it (the server still decides what it answers).
     */
    signedIn: async (t, account, hash, body, options = {}) => {
      if (!sessions.has(account)) sessions.set(account, sessionState(env.program, account, passwordOf(account)))
      const storageState = withMenus(await sessions.get(account), options.menus ?? [])
      return withPage(
        t,
        env.browser,
        async (page, context) => {
          await page.goto(`${env.program.url}${hash}`)
          await page.locator('.hw-page-title').first().waitFor()
          await body(page, context)
        },
        { ...options, storageState },
      )
    },
  }
  const sessions = new Map()
  function withMenus(state, extra) {
    if (!extra.length) return state
    const origins = state.origins.map((o) => ({
      ...o,
      localStorage: o.localStorage.map((item) =>
        item.name === 'hw_menus' ? { ...item, value: JSON.stringify([...JSON.parse(item.value), ...extra]) } : item,
      ),
    }))
    return { ...state, origins }
  }
  before(async () => {
    env.program = await startProgram()
    env.browser = await launchBrowser()
    if (api) env.api = await apiAs(env.program.base, api, passwordOf(api))
  })
  after(async () => {
    await env.browser?.close()
    await env.program?.stop()
    if (env.program) removeDir(env.program.dataDir)
  })
  return env
}
