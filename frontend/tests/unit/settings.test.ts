import { beforeEach, describe, expect, it } from 'vitest'
import { authStore, type SessionUser } from '@/auth/store'
import { mayExport } from '@/auth/roles'
import { dataScope, filterUsers, freshPassword, toggledStatus, type UserRow } from '@/api/settings'
import { choices } from '@/api/logs'

function account(username: string, name: string, role: string, extra: Partial<UserRow> = {}): UserRow {
  return {
    id: 1,
    username,
    name,
    role,
    role_name: '',
    floor: '',
    elder_id: 0,
    status: '启用',
    last_login_at: null,
    created_at: '',
    ...extra,
  }
}

describe('account rules of the settings page', () => {
  it('names the data an account may see', () => {
    const cases: [Partial<UserRow> & { role: string }, string][] = [
      [{ role: 'caregiver', floor: '3 楼东区' }, '护理员 · 3 楼东区'],
      [{ role: 'caregiver', floor: '' }, '全部数据'],
      [{ role: 'caregiver', floor: null }, '全部数据'],
      [{ role: 'family', elder_id: 7 }, '家属 · 绑定长者 7'],
      [{ role: 'family', elder_id: 0 }, '家属 · 绑定长者 -'],
      [{ role: 'family', elder_id: null }, '家属 · 绑定长者 -'],
      [{ role: 'audit' }, '全部只读'],
      [{ role: 'nurse', floor: '3 楼东区' }, '全部数据'],
    ]
    for (const [u, want] of cases) expect(dataScope({ floor: '', elder_id: 0, ...u }), JSON.stringify(u)).toBe(want)
  })

  it('filters by account name or name in any case, and by role', () => {
    const rows = [
      account('nurse02', '王护士', 'nurse'),
      account('nurse_head', '林护长', 'nurse_head'),
      account('doctor', '孙医生', 'doctor'),
    ]
    const names = (q: string, role: string | undefined) => filterUsers(rows, q, role).map((u) => u.username)
    expect(names('NURSE', '全部')).toEqual(['nurse02', 'nurse_head'])
    expect(names('  nurse ', 'nurse')).toEqual(['nurse02'])
    expect(names('孙', undefined)).toEqual(['doctor'])
    expect(names('', '')).toEqual(['nurse02', 'nurse_head', 'doctor'])
    expect(names('x', '全部')).toEqual([])
  })

  it('switches the status and offers six random digits for a reset', () => {
    expect(toggledStatus({ status: '启用' })).toBe('停用')
    expect(toggledStatus({ status: '停用' })).toBe('启用')
    expect(toggledStatus({ status: '冻结' })).toBe('启用')
    expect(freshPassword((n) => n.map((_, i) => 10 * i + i))).toBe('012345')
    expect(freshPassword()).toMatch(/^\d{6}$/)
  })
})

describe('log page', () => {
  beforeEach(() => {
    authStore.user = null
  })

  it('offers the non-empty modules of the answer', () => {
    expect(choices([{ module: '系统' }, { module: '' }, { module: '长者档案' }], 'module')).toEqual([
      '系统',
      '长者档案',
    ])
    expect(choices(undefined, 'action')).toEqual([])
  })

  it('lets only the administrator and the auditor export the log', () => {
    for (const [role, may] of [
      ['admin', true],
      ['audit', true],
      ['nurse_head', false],
      ['nurse', false],
    ] as const) {
      authStore.user = { role } as SessionUser
      expect(mayExport('logs'), role).toBe(may)
    }
  })
})
