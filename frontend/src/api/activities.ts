// Activities and attendance: the schedule with its participation figures, scheduling, deleting
// what has not started, and each resident's registration as present or absent.
import { apiClient, type Paged, type Params } from './client'
import { orZero, unknownFigures } from '@/utils/format'

export const ACTIVITY_TYPES = ['文娱活动', '康复训练', '认知干预', '节日活动'] as const
export const ACTIVITY_STATES = ['待开始', '进行中', '已完成'] as const

/** A row of GET /activities; `join_count` counts its registrations, present or absent. */
export interface ActivityRow {
  id: number
  activity_no: string
  name: string
  type: string
  place: string | null
  start_at: string
  organizer: string | null
  expected: number
  actual: number
  elders: string | null
  status: string
  note: string | null
  created_at: string
  join_count: number
}

/** Over all activities; `upcoming` is null while there are none. */
export interface ActivityStats {
  total: number
  upcoming: number | null
  expected: number
  actual: number
}

/** A registration of GET /activities/:id/joins; name and room are '' when unknown. */
export interface JoinRow {
  id: number
  activity_id: number
  elder_id: number
  attended: number
  absence_reason: string | null
  note: string | null
  created_at: string
  elder_name: string
  room_no: string
}

export interface ActivityBody {
  name: string
  type: string
  place: string
  start_at: string
  expected: number
  organizer: string
  elders: string
  note: string
}

export interface JoinBody {
  elder_id: number
  /** 1 present, 0 absent */
  attended: 0 | 1
  absence_reason: string
  note: string
}

/**
 * One page of the activities with the figures and the count of all that match. (Without `page` and
 * `page_size` the server answers every match, years of them.)
 */
export interface ActivityPage extends Paged<ActivityRow> {
  stats?: ActivityStats
}

export const activitiesApi = {
  /** Filters: `q` (number, name, place, organizer), `status`, `type`, `month`; `page`, `page_size`. */
  list: (params: Params) => apiClient.get<ActivityPage>('/activities', params),
  create: (body: ActivityBody) => apiClient.post<{ id: number }>('/activities', body),
  remove: (id: number) => apiClient.delete<null>(`/activities/${id}`),
  joins: (id: number) => apiClient.get<JoinRow[]>(`/activities/${id}/joins`),
  join: (id: number, body: JoinBody) => apiClient.post<null>(`/activities/${id}/joins`, body),
}

/** Only an activity that has not started may be deleted. */
export function deletable(a: Pick<ActivityRow, 'status'>): boolean {
  return a.status === '待开始'
}

/**
 * The figures of the page's cards; the rate is actual × 100 / expected with one decimal ("0.0"
 * when nobody is expected). All are "—" before the list arrived.
 */
export function activityFigures(stats: Partial<ActivityStats> | undefined) {
  const expected = orZero(stats?.expected)
  const actual = orZero(stats?.actual)
  const figures = {
    total: orZero(stats?.total),
    expected,
    actual,
    rate: expected > 0 ? ((actual * 100) / expected).toFixed(1) : '0.0',
  }
  return stats ? figures : unknownFigures(figures)
}
