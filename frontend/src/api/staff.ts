// Staff and the shift roster: the register with its certificate warnings, and the daily roster.
import { apiClient, type Listed, type Params } from './client'
import { orZero, todayText, unknownFigures } from '@/utils/format'

/** The posts the page offers; the start page counts nurses and doctors by these exact texts. */
export const STAFF_POSTS = [
  '院长/管理员',
  '护理部主任',
  '护士',
  '护理员',
  '医生',
  '康复师',
  '营养师/食堂',
  '社工/活动专员',
  '财务/收费',
  '后勤/物资',
] as const
export const STAFF_STATES = ['在岗', '离岗', '停用'] as const
export const SHIFTS = ['早班', '中班', '夜班'] as const
/** The hours of each shift, as the roster shows them. */
export const SHIFT_HOURS: Readonly<Record<(typeof SHIFTS)[number], string>> = {
  早班: '07:00—15:00',
  中班: '15:00—23:00',
  夜班: '23:00—07:00',
}

export interface StaffRow {
  id: number
  staff_no: string
  name: string
  post: string
  floor: string | null
  shift: string | null
  licence_type: string | null
  licence_expire: string | null
  attendance_days: number
  phone: string | null
  status: string
  created_at: string
}

/** Counts over all staff, whatever the filters; `on_duty` and `expired` are null without staff. */
export interface StaffStats {
  total: number
  on_duty: number | null
  expired: number | null
  attendance: number
}

export interface StaffList extends Listed<StaffRow> {
  stats?: StaffStats
  expiring?: { count: number }
}

/** A roster entry of GET /schedules with the staff member's name and post ('' when unknown). */
export interface ScheduleRow {
  id: number
  staff_id: number
  work_date: string
  shift: string
  floor: string | null
  is_leader: number
  created_at: string
  staff_name: string
  post: string
}

export interface StaffBody {
  name: string
  post: string
  floor: string
  shift: string
  licence_type: string
  licence_expire: string
  phone: string
  attendance_days: number
  status: string
}

export interface ScheduleBody {
  staff_id: number
  work_date: string
  shift: string
  floor: string
  is_leader: 0 | 1
}

export const staffApi = {
  /** Filters: `q` (number, name, post), `post`, `status`; every matching member at once. */
  list: (params: Params) => apiClient.get<StaffList>('/staff', params),
  create: (body: StaffBody) => apiClient.post<{ id: number }>('/staff', body),
  update: (id: number, body: StaffBody) => apiClient.put<null>(`/staff/${id}`, body),
  schedules: (date: string) => apiClient.get<ScheduleRow[]>('/schedules', { date }),
  createSchedule: (body: ScheduleBody) => apiClient.post<null>('/schedules', body),
}

/** A certificate is expiring from the day it is this close. */
export const EXPIRING_DAYS = 60

export type LicenceState = 'expired' | 'expiring' | 'valid' | 'none'

function dayNumber(date: string): number {
  const [y, m, d] = date.split('-').map(Number)
  return Date.UTC(y!, m! - 1, d!) / 86_400_000
}

/**
 * The state of a certificate expiring on `expire` ("YYYY-MM-DD"), seen on `today`: expired before
 * today, expiring from today to 60 days ahead (both included), the server's rule.
 */
export function licenceState(expire: string | null | undefined, today: string = todayText()): LicenceState {
  const date = (expire ?? '').trim()
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) return 'none'
  const days = dayNumber(date) - dayNumber(today)
  if (days < 0) return 'expired'
  return days <= EXPIRING_DAYS ? 'expiring' : 'valid'
}

/** The figures of the staff cards: a missing count is 0, and all are "—" before the list arrived. */
export function staffFigures(list: Partial<StaffList>) {
  const figures = {
    total: orZero(list.stats?.total),
    onDuty: orZero(list.stats?.on_duty),
    expiring: orZero(list.expiring?.count),
    expired: orZero(list.stats?.expired),
  }
  return list.stats ? figures : unknownFigures(figures)
}

/** A staff member among the roster dialog's choices: "王芳（护理员）". */
export function staffLabel(s: Pick<StaffRow, 'name' | 'post'>): string {
  return `${s.name}（${s.post}）`
}
