// Safety incidents: the register with its figures, reporting, the guardian notification, cause
// analysis with corrective actions and closing; and the rules the incident page shows.
import { apiClient, type Paged, type Params } from './client'
import { todayText } from '@/utils/format'

export const INCIDENT_TYPES = ['跌倒', '压疮', '误吸', '走失', '烫伤', '其他'] as const
export const INCIDENT_LEVELS = ['Ⅰ级', 'Ⅱ级', 'Ⅲ级', 'Ⅳ级'] as const
export const INCIDENT_STATUSES = ['待处理', '整改中', '已闭环'] as const
export const CLOSED = '已闭环'

/** A row of GET /incidents, with the resident's name and room ('' when none). */
export interface IncidentRow {
  id: number
  incident_no: string
  type: string
  level: string
  elder_id: number | null
  occur_at: string
  place: string
  description: string
  status: string
  reporter: string
  handler: string
  notified_at: string
  notice_receiver: string
  closed_at: string | null
  created_at: string
  updated_at: string
  elder_name: string
  room_no: string
  /** 1 when a serious incident's guardian has not been told within 24 hours. */
  notice_overdue: number
  action_count: number
}

/** Counts over all incidents, whatever the filters; the sums are null when there are none. */
export interface IncidentStats {
  total: number
  open: number | null
  notice_overdue: number | null
  serious: number | null
}

export interface IncidentList extends Paged<IncidentRow> {
  stats?: IncidentStats
}

/** A corrective action of an incident; `verify_at` is null until the incident is closed. */
export interface ActionRow {
  id: number
  incident_id: number
  cause: string
  measure: string
  owner: string
  deadline: string
  verify_at: string | null
  verifier: string
  created_at: string
}

export type ReportBody = Pick<IncidentRow, 'type' | 'level' | 'elder_id' | 'occur_at' | 'place' | 'description'>

export interface NotifyBody {
  receiver: string
  note: string
}

export interface ActionBody {
  cause: string
  measure: string
  owner: string
  deadline: string
}

export const incidentsApi = {
  /** Filters: `q` (number, description, resident, place), `type`, `level`, `status`; `page`, `page_size`. */
  list: (params: Params) => apiClient.get<IncidentList>('/incidents', params),
  report: (body: ReportBody) => apiClient.post<{ id: number }>('/incidents', body),
  notify: (id: number, body: NotifyBody) => apiClient.post<null>(`/incidents/${id}/notify`, body),
  addAction: (id: number, body: ActionBody) => apiClient.post<null>(`/incidents/${id}/action`, body),
  close: (id: number, note: string) => apiClient.post<null>(`/incidents/${id}/close`, { note }),
  actions: (id: number) => apiClient.get<ActionRow[]>(`/incidents/${id}/actions`),
}

/** The incident page's cards; "—" for each while the counts are not known. */
export function incidentFigures(stats: IncidentStats | undefined) {
  if (!stats) return { total: '—', open: '—', serious: '—', overdue: '—' }
  const n = (v: number | null | undefined) => Number(v) || 0
  return { total: n(stats.total), open: n(stats.open), serious: n(stats.serious), overdue: n(stats.notice_overdue) }
}

/** Ⅰ级 and Ⅱ级 must be told to the guardian within 24 hours. */
export function isSerious(level: string | null | undefined): boolean {
  return level === 'Ⅰ级' || level === 'Ⅱ级'
}

export function isNotified(row: Pick<IncidentRow, 'notified_at'>): boolean {
  return !!row.notified_at
}

export function isClosed(row: Pick<IncidentRow, 'status'>): boolean {
  return row.status === CLOSED
}

/** The guardian column: told, overdue, or still to be told. */
export function noticeState(
  row: Pick<IncidentRow, 'notified_at' | 'notice_overdue'>,
): 'notified' | 'overdue' | 'pending' {
  if (isNotified(row)) return 'notified'
  return Number(row.notice_overdue) === 1 ? 'overdue' : 'pending'
}

/** "YYYY-MM-DD HH:mm:00" of a moment in local time: a new report's preset time. */
export function minuteStamp(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${todayText(now)} ${pad(now.getHours())}:${pad(now.getMinutes())}:00`
}
