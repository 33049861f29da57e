// Login, current user, menus and logout.
import { apiClient } from './client'
import type { SessionUser } from '@/auth/store'

export interface LoginResult {
  token: string
  user: SessionUser
  menus: string[] | null
  server_now: string
}

export interface MeResult {
  user: SessionUser
  menus: string[] | null
}

export interface NavResult {
  menus: string[] | null
  role: string
  role_name: string
}

export const authApi = {
  login: (username: string, password: string) => apiClient.post<LoginResult>('/login', { username, password }),
  me: () => apiClient.get<MeResult>('/me'),
  nav: () => apiClient.get<NavResult>('/nav'),
  /** Sent with the given token and without any toast: the session ends here whatever the answer. */
  logout: (token: string) =>
    apiClient.post<null>('/logout', undefined, undefined, {
      silent: true,
      headers: token ? { Authorization: `Bearer ${token}` } : {},
    }),
}
