// The start and end of a browser-test file: one program on a fresh data directory and one
// Chromium, shared by the file's tests.
//
//   const env = sharedProgram({ api: 'nurse_head' })
//   test('…', (t) => env.page(t, async (page) => {
//     await env.open(page, 'nurse_head', '#/beds')
//     …
//   }))
import { after, before } from 'node:test'
import { ADMIN, STAFF_PASSWORD, launchBrowser, removeDir, startProgram, withPage } from './harness.mjs'
import { apiAs, openAs } from './ui.mjs'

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
