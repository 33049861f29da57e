import { beforeEach, describe, expect, it } from 'vitest'
import { authStore, type SessionUser } from '@/auth/store'
import { hasPerm, isReadOnlyRole, roleMenus, roleNames, writeRoles } from '@/auth/roles'

const modules = [
  'elders',
  'beds',
  'care_plans',
  'care_tasks',
  'orders',
  'dispenses',
  'vitals',
  'meals',
  'activities',
  'visits',
  'incidents',
  'staff',
  'bills',
  'supplies',
  'settings',
  'backup',
] as const

// Which modules each role may write in, written out by hand from the role list rather
// than derived from writeRoles, so a slip in either shows up.
const expected: Record<string, readonly string[]> = {
  admin: [...modules, 'logs', 'unknown_module'],
  nurse_head: ['elders', 'beds', 'care_plans', 'care_tasks', 'vitals', 'visits', 'incidents', 'staff'],
  nurse: ['care_tasks', 'orders', 'dispenses', 'vitals', 'incidents'],
  caregiver: ['care_tasks', 'vitals'],
  doctor: ['orders', 'vitals', 'incidents'],
  rehab: ['care_plans', 'activities'],
  dietitian: ['meals'],
  social: ['activities', 'visits'],
  finance: ['bills'],
  supply: ['meals', 'supplies'],
  family: [],
  audit: [],
}

function signInAs(role: string | null): void {
  authStore.user =
    role === null
      ? null
      : ({
          username: '测试',
          account: role,
          role,
          role_name: roleNames[role] ?? '',
          floor: '',
          elder_id: 0,
        } as SessionUser)
}

describe('hasPerm', () => {
  beforeEach(() => {
    signInAs(null)
  })

  for (const [role, allowed] of Object.entries(expected)) {
    it(`${role} writes in exactly ${allowed.length ? allowed.join(', ') : 'nothing'}`, () => {
      signInAs(role)
      for (const m of [...modules, 'logs', 'unknown_module']) {
        expect(hasPerm(m), `${role} / ${m}`).toBe(allowed.includes(m))
      }
    })
  }

  it('is false for every module without a signed-in user', () => {
    for (const m of modules) expect(hasPerm(m)).toBe(false)
  })

  it('is false for a role the tables do not know', () => {
    signInAs('janitor')
    for (const m of modules) expect(hasPerm(m)).toBe(false)
  })
})

describe('isReadOnlyRole', () => {
  it.each([
    ['family', true],
    ['audit', true],
    ['admin', false],
    ['caregiver', false],
    [null, false],
  ])('%s → %s', (role, readOnly) => {
    signInAs(role)
    expect(isReadOnlyRole()).toBe(readOnly)
  })
})

describe('role tables', () => {
  it('list the twelve roles with a menu list each, home first and about last', () => {
    expect(Object.keys(roleNames)).toHaveLength(12)
    expect(Object.keys(roleMenus).sort()).toEqual(Object.keys(roleNames).sort())
    for (const menus of Object.values(roleMenus)) {
      expect(menus[0]).toBe('home')
      expect(menus.at(-1)).toBe('about')
    }
  })

  it('give every write module admin and never a read-only role', () => {
    for (const roles of Object.values(writeRoles)) {
      expect(roles).toContain('admin')
      expect(roles).not.toContain('family')
      expect(roles).not.toContain('audit')
    }
  })
})
