// Vital signs: the day list with its figures and focus list, entry, the handling of an abnormal
// reading and one resident's trend.
import { apiClient, type Paged, type Params } from './client'

/** The list's abnormal filter: all records, abnormal ones, or abnormal ones not yet handled. */
export const VITAL_FILTERS = [
  { value: 'abnormal', label: '仅异常' },
  { value: 'pending', label: '仅待处理' },
] as const

/** A row of GET /vitals; a reading of 0 was not taken. */
export interface VitalRow {
  id: number
  record_no: string
  elder_id: number
  bp_sys: number
  bp_dia: number
  heart_rate: number
  temp: number
  spo2: number
  glucose: number
  weight: number
  measured_at: string
  is_abnormal: number
  abnormal_note: string | null
  handled: number
  handle_note: string | null
  handled_at: string | null
  operator: string | null
  created_at: string
  elder_name: string
  room_no: string
  care_level: string
}

/** Counts over all records of the day, whatever the filters; the sums are null when there are none. */
export interface VitalStats {
  total: number
  abnormal: number | null
  unhandled: number | null
  elders: number
}

/** A resident with at least three abnormal records in the last seven days. */
export interface FocusEntry {
  elder_id: number
  elder_name: string
  room_no: string
  times: number
}

/** GET /vitals: one page of the day's records, the day, its figures and the focus list. */
export interface VitalList extends Paged<VitalRow> {
  date?: string
  stats?: VitalStats
  focus?: FocusEntry[]
}

export interface VitalBody {
  elder_id: number
  measured_at: string
  bp_sys: number
  bp_dia: number
  temp: number
  heart_rate: number
  spo2: number
  glucose: number
  weight: number
  note: string
}

export interface VitalSaved {
  record_no: string
  is_abnormal: number
  abnormal_note: string
}

/** The bounds in force: the high blood pressure and temperature from the settings, the rest fixed. */
export interface VitalThresholds {
  bp_sys: number
  bp_dia: number
  bp_sys_low: number
  bp_dia_low: number
  temp: number
  temp_low: number
  spo2_low: number
  glucose: number
  glucose_low: number
}

/** A measure of the trend that can be beyond a bound. */
export type TrendMeasure = 'bp' | 'temp' | 'spo2' | 'glucose'

/** GET /vitals/trend: one array per measure, in time order; null where a measure was not taken. */
export interface VitalTrend {
  elder_id: number
  elder_name: string
  days: number
  from: string
  thresholds: VitalThresholds
  count: number
  readings: {
    measured_at: string[]
    bp_sys: (number | null)[]
    bp_dia: (number | null)[]
    heart_rate: (number | null)[]
    temp: (number | null)[]
    spo2: (number | null)[]
    glucose: (number | null)[]
    is_abnormal: number[]
    abnormal_note: string[]
    /** The measures of each reading beyond the bounds in force. */
    marks: TrendMeasure[][]
  }
}

/** The list's `filter` choice as the API's parameters. */
function listParams(params: Params): Params {
  const { filter, ...rest } = params
  if (filter === 'abnormal') rest.abnormal = '1'
  if (filter === 'pending') rest.handled = '0'
  return rest
}

export const vitalsApi = {
  /** Filters: `date` (today when absent), `filter` ("abnormal" / "pending"), `elder_id`; `page`, `page_size`. */
  list: (params: Params) => apiClient.get<VitalList>('/vitals', listParams(params)),
  create: (body: VitalBody) => apiClient.post<VitalSaved>('/vitals', body),
  handle: (id: number, note: string) => apiClient.post<null>(`/vitals/${id}/handle`, { note }),
  trend: (elderId: number, days: number) => apiClient.get<VitalTrend>('/vitals/trend', { elder_id: elderId, days }),
}

/** The figures of the page's cards; "—" while they are not known (not loaded yet, or the load failed). */
export function vitalFigures(stats: Partial<VitalStats> | undefined, focus: readonly FocusEntry[] | undefined) {
  if (!stats) return { total: '—', abnormal: '—', unhandled: '—', focus: '—' }
  const n = (v: number | null | undefined) => Number(v) || 0
  return {
    total: n(stats.total),
    abnormal: n(stats.abnormal),
    unhandled: n(stats.unhandled),
    focus: focus?.length ?? 0,
  }
}

/** "YYYY-MM-DD HH:MM:00": the local time now with the seconds at zero. */
export function nowToTheMinute(now: Date = new Date()): string {
  const pad = (v: number) => String(v).padStart(2, '0')
  const day = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`
  return `${day} ${pad(now.getHours())}:${pad(now.getMinutes())}:00`
}
