// The session held by the front end. It is persisted under three local-storage keys so that
// a later start of the program begins where the last one stopped.
import { reactive } from 'vue'

// index.html also reads TOKEN_KEY, to leave out the login screen's frame when a session is stored.
export const TOKEN_KEY = 'hw_token'
export const USER_KEY = 'hw_user'
export const MENUS_KEY = 'hw_menus'

export interface SessionUser {
  username: string // display name
  account: string
  role: string
  role_name: string
  floor: string
  elder_id: number
}

export interface AuthState {
  token: string
  user: SessionUser | null
  menus: string[]
}

function readUser(): SessionUser | null {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(USER_KEY) ?? 'null')
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as SessionUser) : null
  } catch {
    return null
  }
}

function readMenus(): string[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(MENUS_KEY) ?? '[]')
    return Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : []
  } catch {
    return []
  }
}

export const authStore = reactive<AuthState>({ token: '', user: null, menus: [] })

/** Loads the stored session into the store (at start-up). */
export function loadStoredSession(): void {
  authStore.token = localStorage.getItem(TOKEN_KEY) ?? ''
  authStore.user = readUser()
  authStore.menus = readMenus()
}

loadStoredSession()
