import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/api/client', () => ({ apiClient: { get: vi.fn(() => new Promise(() => {})), post: vi.fn() } }))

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
    // role, menus, target, where the user ends up
    [null, [], '/dashboard', '/login'],
    [null, [], '/finance', '/login'],
    [null, [], '/login', '/login'],
    ['caregiver', caregiverMenus, '/login', '/dashboard'],
    ['caregiver', caregiverMenus, '/finance', '/dashboard'],
    ['caregiver', caregiverMenus, '/care-logs', '/care-logs'],
    ['caregiver', caregiverMenus, '/vitals', '/vitals'],
    ['caregiver', caregiverMenus, '/settings', '/dashboard'],
    ['admin', ['home'], '/settings', '/settings'],
    ['admin', [], '/logs', '/logs'],
    ['nurse', [], '/dashboard', '/dashboard'],
    ['nurse', [], '/elders', '/dashboard'],
    ['caregiver', caregiverMenus, '/', '/dashboard'],
    ['caregiver', caregiverMenus, '/no/such/page', '/dashboard'],
  ])('%s with %j opening %s ends on %s', async (role, menus, target, end) => {
    if (role) {
      as(role, menus)
      await router.push('/about').catch(() => undefined)
    }
    await router.push(target).catch(() => undefined)
    expect(router.currentRoute.value.path).toBe(end)
  })

  it('titles the document after the route', async () => {
    as('admin')
    await router.push('/care-plans')
    expect(document.title).toBe('照护计划 · 桐荫里 Hearthwell')
    as(null)
    await router.push('/login')
    expect(document.title).toBe('桐荫里 Hearthwell · 桐荫里 Hearthwell')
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
