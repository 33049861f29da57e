// Accounts, roles and system parameters: the calls of the settings page and the rules of its
// account list.
import { apiClient } from './client'

/** A row of GET /users; the password hash never leaves the server. */
export interface UserRow {
  id: number
  username: string
  name: string
  role: string
  role_name: string
  floor: string | null
  elder_id: number | null
  status: string
  last_login_at: string | null
  created_at: string
}

/** A row of GET /roles; `name` is the display name the whole program uses. */
export interface RoleRow {
  id: number
  code: string
  name: string
  permissions: string
}

/** A row of GET /config. */
export interface ConfigRow {
  id: number
  group_name: string
  key: string
  value: string
  label: string
}

/** What an edit of an account sends; floor and resident are always sent (empty / 0 for none). */
export interface UserChange {
  name: string
  role: string
  floor: string
  elder_id: number
  status: string
}

export interface NewUser extends UserChange {
  username: string
  password: string
}

export const USER_STATUSES = ['启用', '停用'] as const

export const settingsApi = {
  users: () => apiClient.get<UserRow[]>('/users'),
  createUser: (body: NewUser) => apiClient.post<{ id: number }>('/users', body),
  updateUser: (id: number, body: UserChange) => apiClient.put<null>(`/users/${id}`, body),
  resetPassword: (id: number, password: string) => apiClient.post<null>(`/users/${id}/reset-password`, { password }),
  roles: () => apiClient.get<RoleRow[]>('/roles'),
  config: () => apiClient.get<ConfigRow[]>('/config'),
  saveConfig: (values: Record<string, string>) => apiClient.put<null>('/config', { values }),
}

/** What an account may see: its floor, its resident, everything read-only, or everything. */
export function dataScope(u: Pick<UserRow, 'role' | 'floor' | 'elder_id'>): string {
  if (u.role === 'caregiver' && u.floor) return `护理员 · ${u.floor}`
  if (u.role === 'family') return `家属 · 绑定长者 ${u.elder_id ? u.elder_id : '-'}`
  if (u.role === 'audit') return '全部只读'
  return '全部数据'
}

/** The accounts whose account name or name holds `q` (any case) and, unless "全部", of `role`. */
export function filterUsers(rows: readonly UserRow[], q: string, role: string | null | undefined): UserRow[] {
  const needle = q.trim().toLowerCase()
  return rows.filter(
    (u) =>
      (!needle || u.username.toLowerCase().includes(needle) || (u.name ?? '').toLowerCase().includes(needle)) &&
      (!role || role === '全部' || u.role === role),
  )
}

/** The status an enable/disable link switches to. */
export function toggledStatus(u: Pick<UserRow, 'status'>): string {
  return u.status === '启用' ? '停用' : '启用'
}

/**
 * A password to offer in the reset prompt: six random digits, so that no two reset accounts
 * share one that everybody knows.
 */
export function freshPassword(random: (n: Uint32Array) => Uint32Array = (n) => crypto.getRandomValues(n)): string {
  const digits = random(new Uint32Array(6))
  return Array.from(digits, (d) => String(d % 10)).join('')
}
