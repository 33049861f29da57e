// Mirror of the server's role tables. The tables themselves live in roles.json, which the
// server's tests read too, so the two sides cannot drift apart unnoticed.
import tables from './roles.json'
import { authStore } from './store'

export type RoleCode = keyof typeof tables.roleNames
export type MenuKey =
  | 'home'
  | 'elder'
  | 'bed'
  | 'careplan'
  | 'carelog'
  | 'med'
  | 'vital'
  | 'meal'
  | 'activity'
  | 'family'
  | 'incident'
  | 'staff'
  | 'fee'
  | 'supply'
  | 'report'
  | 'setting'
  | 'log'
  | 'about'
export type ModuleCode = keyof typeof tables.writeRoles

export const roleNames: Readonly<Record<string, string>> = tables.roleNames
export const roleMenus: Readonly<Record<string, readonly MenuKey[]>> = tables.roleMenus as Record<string, MenuKey[]>
export const writeRoles: Readonly<Record<string, readonly string[]>> = tables.writeRoles
const readOnlyRoles: readonly string[] = tables.readOnlyRoles

/** Whether `role` may write in `module`; the same rule as the server's role gate. */
export function roleMayWrite(role: string | undefined | null, module: string): boolean {
  if (!role || readOnlyRoles.includes(role)) return false
  if (role === 'admin') return true
  return writeRoles[module]?.includes(role) ?? false
}

/** True when the signed-in user's role can only read. */
export function isReadOnlyRole(): boolean {
  const role = authStore.user?.role
  return !!role && readOnlyRoles.includes(role)
}

/** Whether the signed-in user may add, edit, delete or act in `module`. */
export function hasPerm(module: ModuleCode | string): boolean {
  return roleMayWrite(authStore.user?.role, module)
}

const exportRoles: Readonly<Record<string, readonly string[]>> = tables.exportRoles
const fullIdCardRoles: readonly string[] = tables.fullIdCardRoles

/** Whether the signed-in user may download the export of `list` ("elders", "bills", …). */
export function mayExport(list: keyof typeof tables.exportRoles): boolean {
  const role = authStore.user?.role
  return !!role && (exportRoles[list]?.includes(role) ?? false)
}

/** Whether the server shows the signed-in user whole identity numbers (others see them masked). */
export function seesFullIdCards(): boolean {
  const role = authStore.user?.role
  return !!role && fullIdCardRoles.includes(role)
}

/**
 * The floor the signed-in user's lists are limited to: a caregiver with a floor sees only that
 * floor's residents (the server applies the same scope); '' for everybody else.
 */
export function scopedFloor(): string {
  const user = authStore.user
  return user?.role === 'caregiver' && user.floor ? user.floor : ''
}
