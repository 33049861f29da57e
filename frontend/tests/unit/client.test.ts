import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AxiosError, AxiosHeaders, type AxiosAdapter, type InternalAxiosRequestConfig } from 'axios'

const toast = vi.fn()
vi.mock('@/ui/toast', () => ({ toastError: (message: string) => toast({ type: 'error', message }) }))

const { apiClient, downloadFile, fileNameFromDisposition, http, setApiBase, NETWORK_ERROR, ApiError } =
  await import('@/api/client')
const { authStore, loadStoredSession } = await import('@/auth/store')

interface Answer {
  status: number
  data?: unknown
  headers?: Record<string, string>
}

const seen: InternalAxiosRequestConfig[] = []

// Stands in for the network: answers every request with `answer`, the way axios' own
// adapters settle (2xx resolves, anything else rejects with the response attached).
function serve(answer: Answer | 'timeout' | 'offline'): void {
  const adapter: AxiosAdapter = async (config) => {
    seen.push(config)
    if (answer === 'timeout') throw new AxiosError('timeout of 30000ms exceeded', 'ECONNABORTED', config)
    if (answer === 'offline') throw new AxiosError('Network Error', 'ERR_NETWORK', config)
    const response = {
      status: answer.status,
      statusText: '',
      data: answer.data,
      headers: new AxiosHeaders(answer.headers ?? {}),
      config,
    }
    if (answer.status >= 200 && answer.status < 300) return response
    throw new AxiosError('Request failed', 'ERR_BAD_REQUEST', config, null, response)
  }
  http.defaults.adapter = adapter
}

function errorToasts(): string[] {
  return toast.mock.calls.map(([o]) => (o as { message: string }).message)
}

beforeEach(() => {
  seen.length = 0
  toast.mockReset()
  localStorage.clear()
  loadStoredSession()
  setApiBase('')
  window.location.hash = '#/dashboard'
})

afterEach(() => {
  http.defaults.adapter = undefined
})

describe('answers', () => {
  it('resolves with data of a success envelope', async () => {
    serve({ status: 200, data: { code: 0, message: 'ok', data: { list: [1, 2] } } })
    await expect(apiClient.get('/elders')).resolves.toEqual({ list: [1, 2] })
    expect(toast).not.toHaveBeenCalled()
  })

  it('resolves with the whole body of a 2xx answer whose code is not 0', async () => {
    const body = { code: 'ODD', message: '奇怪' }
    serve({ status: 200, data: body })
    await expect(apiClient.get('/x')).resolves.toEqual(body)
  })

  it('sends the stored token as a Bearer header and the query parameters', async () => {
    localStorage.setItem('hw_token', 'abc123')
    serve({ status: 200, data: { code: 0, data: null } })
    await apiClient.get('/elders', { page: 2 })
    expect(seen[0]!.headers.get('Authorization')).toBe('Bearer abc123')
    expect(seen[0]!.params).toEqual({ page: 2 })
    expect(seen[0]!.timeout).toBe(30_000)
  })

  it('sends no Authorization header without a token', async () => {
    serve({ status: 200, data: { code: 0, data: null } })
    await apiClient.post('/login', { username: 'a', password: 'b' })
    expect(seen[0]!.headers.has('Authorization')).toBe(false)
  })

  it.each([
    ['', '/api'],
    ['http://127.0.0.1:5123', 'http://127.0.0.1:5123/api'],
    ['http://127.0.0.1:5123/', 'http://127.0.0.1:5123/api'],
  ])('setApiBase(%j) uses %s', async (base, url) => {
    setApiBase(base)
    serve({ status: 200, data: { code: 0, data: 1 } })
    await apiClient.get('/health')
    expect(seen[0]!.baseURL).toBe(url)
  })
})

describe('failures', () => {
  it.each([
    [{ status: 400, data: { code: 'VALIDATION', message: '请填写姓名' } }, '请填写姓名', 400, 'VALIDATION'],
    [{ status: 500, data: 'not json' }, NETWORK_ERROR, 500, ''],
    [{ status: 502, data: { code: 'X' } }, NETWORK_ERROR, 502, 'X'],
    ['timeout' as const, NETWORK_ERROR, 0, ''],
    ['offline' as const, NETWORK_ERROR, 0, ''],
  ])('%j shows and rejects with %s', async (answer, message, status, code) => {
    serve(answer)
    const err = await apiClient.get('/x').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(ApiError)
    expect(err).toMatchObject({ message, status, code })
    expect(errorToasts()).toEqual([message])
  })

  it('a 401 forgets the token, shows the message and opens the login page', async () => {
    localStorage.setItem('hw_token', 'stale')
    localStorage.setItem('hw_user', JSON.stringify({ username: '王', role: 'nurse' }))
    loadStoredSession()
    expect(authStore.token).toBe('stale')
    serve({ status: 401, data: { code: 'UNAUTHORIZED', message: '登录已失效，请重新登录' } })
    await expect(apiClient.get('/me')).rejects.toMatchObject({ status: 401 })
    expect(localStorage.getItem('hw_token')).toBeNull()
    expect(authStore.token).toBe('')
    expect(window.location.hash).toBe('#/login')
    expect(errorToasts()).toEqual(['登录已失效，请重新登录'])
  })

  it('a 401 on the login page itself stays there and shows the API message', async () => {
    window.location.hash = '#/login'
    const before = window.location.href
    serve({ status: 401, data: { code: 'LOGIN_FAILED', message: '账号或密码错误' } })
    await expect(apiClient.post('/login', {})).rejects.toMatchObject({ code: 'LOGIN_FAILED' })
    expect(window.location.href).toBe(before)
    expect(errorToasts()).toEqual(['账号或密码错误'])
  })

  it('a 403 keeps the session', async () => {
    localStorage.setItem('hw_token', 'good')
    loadStoredSession()
    serve({ status: 403, data: { code: 'FORBIDDEN', message: '当前角色无权执行该操作' } })
    await expect(apiClient.post('/elders', {})).rejects.toBeInstanceOf(ApiError)
    expect(localStorage.getItem('hw_token')).toBe('good')
    expect(authStore.token).toBe('good')
    expect(window.location.hash).toBe('#/dashboard')
  })

  it('a silent call neither shows nor ends the session', async () => {
    localStorage.setItem('hw_token', 'good')
    serve({ status: 401, data: { code: 'UNAUTHORIZED', message: '登录已失效，请重新登录' } })
    await expect(apiClient.post('/logout', undefined, undefined, { silent: true })).rejects.toBeInstanceOf(ApiError)
    expect(toast).not.toHaveBeenCalled()
    expect(localStorage.getItem('hw_token')).toBe('good')
  })
})

describe('fileNameFromDisposition', () => {
  it.each([
    [`attachment; filename*=UTF-8''%E9%95%BF%E8%80%85%E6%A1%A3%E6%A1%88.csv`, '长者档案.csv'],
    [`attachment; filename="elders.csv"; filename*=UTF-8''%E9%95%BF%E8%80%85.csv`, '长者.csv'],
    [`attachment; filename*=utf-8''report%20%281%29.csv; size=10`, 'report (1).csv'],
    [`attachment; filename*=UTF-8''%E9%95%BF%ZZ.csv`, 'fallback.csv'],
    [`attachment; filename*=UTF-8''`, 'fallback.csv'],
    [`attachment; filename="elders.csv"`, 'fallback.csv'],
    ['', 'fallback.csv'],
    [undefined, 'fallback.csv'],
  ])('%j → %s', (header, name) => {
    expect(fileNameFromDisposition(header, 'fallback.csv')).toBe(name)
  })
})

describe('downloadFile', () => {
  let clicked: { href: string; download: string }[] = []
  beforeEach(() => {
    clicked = []
    vi.useFakeTimers()
    URL.createObjectURL = vi.fn(() => 'blob:test/1')
    URL.revokeObjectURL = vi.fn()
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download })
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('saves under the decoded name and releases the object URL 3 seconds later', async () => {
    localStorage.setItem('hw_token', 'tok')
    serve({
      status: 200,
      data: new Blob(['\ufeffa,b\r\n']),
      headers: { 'content-disposition': `attachment; filename*=UTF-8''%E6%8A%A5%E8%A1%A8.csv` },
    })
    await downloadFile('/export/elders', '长者.csv', { status: '全部' })
    expect(seen[0]!.responseType).toBe('blob')
    expect(seen[0]!.headers.get('Authorization')).toBe('Bearer tok')
    expect(clicked).toEqual([{ href: 'blob:test/1', download: '报表.csv' }])
    expect(URL.revokeObjectURL).not.toHaveBeenCalled()
    vi.advanceTimersByTime(3000)
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:test/1')
  })

  it('uses the fallback name when the header cannot be read', async () => {
    serve({ status: 200, data: new Blob(['x']) })
    await downloadFile('/export/elders', '长者档案.csv')
    expect(clicked[0]!.download).toBe('长者档案.csv')
  })

  it('a refused download shows the API message read from the binary body', async () => {
    const body = new Blob([JSON.stringify({ code: 'FORBIDDEN', message: '当前角色无权执行该操作' })], {
      type: 'application/json',
    })
    serve({ status: 403, data: body })
    await expect(downloadFile('/export/elders', 'x.csv')).rejects.toMatchObject({ code: 'FORBIDDEN' })
    expect(errorToasts()).toEqual(['当前角色无权执行该操作'])
    expect(clicked).toEqual([])
  })

  it('a refused download whose body is not JSON shows the network message', async () => {
    serve({ status: 500, data: new Blob(['<html>oops</html>']) })
    await expect(downloadFile('/export/elders', 'x.csv')).rejects.toBeInstanceOf(ApiError)
    expect(errorToasts()).toEqual([NETWORK_ERROR])
  })
})
