// The start page: one answer with the day's figures, the week's care completion, the latest care
// work, the to-do items and the shortcuts.
import { apiClient } from './client'
import { authStore } from '@/auth/store'
import { menuGroups } from '@/router/menu'

export interface DashboardMetrics {
  residents: number
  beds: number
  occupied: number
  /** Percentage with one decimal. */
  occupancy: number
  staff_on: number
  nurses: number
  doctors: number
  task_total: number
  task_done: number
  overdue: number
  abnormal: number
  handled: number
  handled_left: number
  new_in: number
  move_out: number
  levels: number
  /** Fen. */
  receivable: number
  received: number
  /** Percentage with one decimal. */
  received_rate: number
  satisfaction: number
  satisfaction_count: number
}

export interface LevelShare {
  name: string
  value: number
  /** Relative to the largest group (100). */
  percent: number
}

export interface TrendDay {
  date: string
  label: string
  total: number
  done: number
  rate: number
}

export interface RecentTask {
  id: number
  exec_at: string | null
  item_name: string
  elder_name: string
  room_no: string
  operator: string | null
  observe: string | null
  status: string
}

export interface TodoItem {
  level: 'danger' | 'warn' | string
  title: string
  desc: string
  action: string
  /** A menu key. */
  page: string
}

export interface QuickEntry {
  icon: string
  label: string
  page: string
  action: string
}

export interface Dashboard {
  metrics: Partial<DashboardMetrics>
  levels: LevelShare[]
  trend: TrendDay[]
  recent: RecentTask[]
  todos: TodoItem[]
  quick: QuickEntry[]
}

export const dashboardApi = {
  get: () => apiClient.get<Dashboard>('/dashboard'),
}

/** The route of a menu key ("carelog" → "/care-logs"); the start page for a key no page has. */
export function routeOfMenu(key: string): string {
  for (const group of menuGroups) for (const item of group.items) if (item.key === key) return item.route
  return '/dashboard'
}

/** Whether the signed-in user's menu has the page of `key` (the route guard's rule). */
export function mayOpenMenu(key: string): boolean {
  return authStore.user?.role === 'admin' || key === 'home' || authStore.menus.includes(key)
}

/** The levels counted as needing nursing care ("介护及以上"). */
const NURSING_LEVELS = ['介护一级', '介护二级', '专护']

/** Residents at a nursing level, in whole percent of all residents; 0 without residents. */
export function nursingShare(levels: readonly LevelShare[], residents: number): number {
  if (!residents) return 0
  const n = levels.filter((l) => NURSING_LEVELS.includes(l.name)).reduce((s, l) => s + l.value, 0)
  return Math.round((n * 100) / residents)
}

const WEEKDAYS = ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六']

/** "2025年3月12日 星期三". */
export function longDate(d: Date = new Date()): string {
  return `${d.getFullYear()}年${d.getMonth() + 1}月${d.getDate()}日 ${WEEKDAYS[d.getDay()]}`
}
