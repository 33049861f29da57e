// Signing in and out. The store and the three local-storage keys always change together.
import { authApi, type LoginResult } from '@/api/auth'
import { authStore, MENUS_KEY, TOKEN_KEY, USER_KEY, type SessionUser } from './store'

function keepUser(user: SessionUser | null, menus: string[] | null | undefined): void {
  authStore.user = user
  authStore.menus = menus ?? []
  localStorage.setItem(USER_KEY, JSON.stringify(authStore.user))
  localStorage.setItem(MENUS_KEY, JSON.stringify(authStore.menus))
}

export async function signIn(account: string, password: string): Promise<LoginResult> {
  const data = await authApi.login(account, password)
  authStore.token = data.token
  localStorage.setItem(TOKEN_KEY, data.token)
  keepUser(data.user, data.menus)
  return data
}

export async function refreshMe(): Promise<void> {
  const data = await authApi.me()
  keepUser(data.user, data.menus)
}

export function signOut(): void {
  const token = authStore.token || localStorage.getItem(TOKEN_KEY) || ''
  authApi.logout(token).catch(() => undefined)
  authStore.token = ''
  authStore.user = null
  authStore.menus = []
  localStorage.removeItem(TOKEN_KEY)
  localStorage.removeItem(USER_KEY)
  localStorage.removeItem(MENUS_KEY)
  window.location.hash = '#/login'
}
