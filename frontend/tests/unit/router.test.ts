import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/api/client', () => ({ apiClient: { get: vi.fn(() => new Promise(() => {})), post: vi.fn() } }))
const warned = vi.fn()
vi.mock('@/ui/toast', () => ({ toastWarning: (m: string) => warned(m) }))

const { router } = await import('@/router')
const { authStore } = await import('@/auth/store')

function as(role: string | null, menus: string[] = []): void {
  authStore.token = role ? 'tok' : ''
  authStore.user = role ? { username: 'x', account: role, role, role_name: '', floor: '', elder_id: 0 } : null
  authStore.menus = menus
}

const caregiverMenus = ['home', 'elder', 'carelog', 'vital', 'about']

beforeEach(async () => {
  as(null)
  await router.push('/login')
})

describe('route guard', () => {
  it.each([
    // role, menus, target, where the user ends up, told that the page is refused
    [null, [], '/dashboard', '/login', false],
    [null, [], '/finance', '/login', false],
    [null, [], '/login', '/login', false],
    ['caregiver', caregiverMenus, '/login', '/dashboard', false],
    ['caregiver', caregiverMenus, '/finance', '/dashboard', true],
    ['caregiver', caregiverMenus, '/care-logs', '/care-logs', false],
    ['caregiver', caregiverMenus, '/vitals', '/vitals', false],
    ['caregiver', caregiverMenus, '/settings', '/dashboard', true],
    ['admin', ['home'], '/settings', '/settings', false],
    ['admin', [], '/logs', '/logs', false],
    ['nurse', [], '/dashboard', '/dashboard', false],
    ['nurse', [], '/elders', '/dashboard', true],
    ['caregiver', caregiverMenus, '/', '/dashboard', false],
    ['caregiver', caregiverMenus, '/no/such/page', '/dashboard', false],
  ])('%s with %j opening %s ends on %s (told: %s)', async (role, menus, target, end, told) => {
    if (role) {
      as(role, menus)
      await router.push('/about').catch(() => undefined)
    }
    warned.mockReset()
    await router.push(target).catch(() => undefined)
    expect(router.currentRoute.value.path).toBe(end)
    expect(warned.mock.calls).toEqual(told ? [['当前账号无权访问该页面']] : [])
  })

  it('titles the document after the route', async () => {
    as('admin')
    await router.push('/care-plans')
    expect(document.title).toBe('照护计划 · 桐荫里 Hearthwell')
    as(null)
    await router.push('/login')
    expect(document.title).toBe('登录 · 桐荫里 Hearthwell')
  })

  it('names every page route and gives it a menu key and a title', () => {
    const pages = router.getRoutes().filter((r) => r.meta.menu)
    expect(pages).toHaveLength(18)
    for (const r of pages) {
      expect(r.name, r.path).toBeTruthy()
      expect(r.meta.title, r.path).toBeTruthy()
    }
  })
})
