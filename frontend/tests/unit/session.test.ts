import { beforeEach, describe, expect, it, vi } from 'vitest'

const post = vi.fn()
const get = vi.fn()
vi.mock('@/api/client', () => ({
  apiClient: {
    post: (...a: unknown[]) => post(...a),
    get: (...a: unknown[]) => get(...a),
  },
}))

const { signIn, refreshMe, signOut } = await import('@/auth/session')
const { authStore, loadStoredSession } = await import('@/auth/store')

const user = { username: '周院长', account: 'admin', role: 'admin', role_name: '院长 / 管理员', floor: '', elder_id: 0 }

beforeEach(() => {
  post.mockReset()
  get.mockReset()
  localStorage.clear()
  loadStoredSession()
})

describe('stored session', () => {
  it.each([
    [null, null, null, [], 'nothing stored'],
    ['t1', '{bad json', '[1,', [], 'unreadable JSON'],
    ['t1', '[1,2]', '{"a":1}', [], 'wrong shapes'],
    ['t1', JSON.stringify(user), '["home",3,"about"]', ['home', 'about'], 'good values'],
  ])('loads %j / %j / %j (%s)', (token, userText, menusText, menus, _case) => {
    if (token) localStorage.setItem('hw_token', token)
    if (userText) localStorage.setItem('hw_user', userText)
    if (menusText) localStorage.setItem('hw_menus', menusText)
    loadStoredSession()
    expect(authStore.token).toBe(token ?? '')
    expect(authStore.user).toEqual(userText === JSON.stringify(user) ? user : null)
    expect(authStore.menus).toEqual(menus)
  })
})

describe('signIn', () => {
  it('posts the account and password and stores the session in the store and local storage', async () => {
    post.mockResolvedValue({ token: 'tok', user, menus: ['home', 'about'], server_now: '2024-01-01 08:00:00' })
    const data = await signIn('admin', ' pw ')
    expect(post).toHaveBeenCalledWith('/login', { username: 'admin', password: ' pw ' })
    expect(data.token).toBe('tok')
    expect(authStore).toMatchObject({ token: 'tok', user, menus: ['home', 'about'] })
    expect(localStorage.getItem('hw_token')).toBe('tok')
    expect(JSON.parse(localStorage.getItem('hw_user')!)).toEqual(user)
    expect(JSON.parse(localStorage.getItem('hw_menus')!)).toEqual(['home', 'about'])
  })

  it('stores an empty menu list when none came', async () => {
    post.mockResolvedValue({ token: 'tok', user, menus: null, server_now: '' })
    await signIn('admin', 'pw')
    expect(authStore.menus).toEqual([])
    expect(localStorage.getItem('hw_menus')).toBe('[]')
  })

  it('stores nothing when the login is refused', async () => {
    post.mockRejectedValue(new Error('账号或密码错误'))
    await expect(signIn('admin', 'bad')).rejects.toThrow()
    expect(authStore.token).toBe('')
    expect(localStorage.length).toBe(0)
  })
})

describe('refreshMe', () => {
  it('replaces user and menus', async () => {
    get.mockResolvedValue({ user: { ...user, username: '新名字' }, menus: null })
    await refreshMe()
    expect(get).toHaveBeenCalledWith('/me')
    expect(authStore.user?.username).toBe('新名字')
    expect(authStore.menus).toEqual([])
    expect(JSON.parse(localStorage.getItem('hw_user')!).username).toBe('新名字')
  })
})

describe('signOut', () => {
  it('sends logout with the session token, forgets everything and opens the login page', async () => {
    post.mockRejectedValue(new Error('offline'))
    localStorage.setItem('hw_token', 'tok')
    localStorage.setItem('hw_user', JSON.stringify(user))
    localStorage.setItem('hw_menus', '["home"]')
    loadStoredSession()
    window.location.hash = '#/dashboard'
    signOut()
    expect(post).toHaveBeenCalledTimes(1)
    const [path, body, params, options] = post.mock.calls[0]!
    expect([path, body, params]).toEqual(['/logout', undefined, undefined])
    expect(options).toMatchObject({ silent: true, headers: { Authorization: 'Bearer tok' } })
    expect(authStore).toMatchObject({ token: '', user: null, menus: [] })
    expect(localStorage.length).toBe(0)
    expect(window.location.hash).toBe('#/login')
    await Promise.resolve() // the refused logout must not surface as an unhandled rejection
  })
})
