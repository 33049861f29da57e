// Family contacts: the visit register with its figures, leaving registration, and the
// quarterly satisfaction surveys.
import { apiClient, type Paged, type Params } from './client'
import { orZero, unknownFigures } from '@/utils/format'

/** The contact kinds the page registers; stored data also holds notices and monthly reports. */
export const VISIT_TYPES = ['探视', '视频通话', '外出'] as const
export const VISIT_STATES = ['已登记', '已离院'] as const
export const LEFT = '已离院'

/** A row of GET /visits; the resident's name and room are '' when the resident is gone. */
export interface VisitRow {
  id: number
  record_no: string
  elder_id: number
  visitor: string
  relation: string | null
  phone: string | null
  type: string
  in_at: string | null
  out_at: string | null
  status: string
  operator: string | null
  note: string | null
  created_at: string
  elder_name: string
  room_no: string
}

/** Counts over the whole register, whatever the filters; the last three are null while it is empty. */
export interface VisitStats {
  total: number
  visits: number | null
  notices: number | null
  pending: number | null
}

/** Over all surveys: the average score (0 without surveys) and their number. */
export interface SurveySummary {
  avg_score: number
  count: number
}

export interface VisitList extends Paged<VisitRow> {
  stats?: VisitStats
  satisfaction?: SurveySummary
}

/** A row of GET /satisfactions (the 200 newest). */
export interface SurveyRow {
  id: number
  elder_id: number
  quarter: string
  score: number
  feedback: string | null
  visitor: string | null
  visit_date: string | null
  created_at: string
  elder_name: string
  room_no: string
}

export interface VisitBody {
  elder_id: number
  visitor: string
  relation: string
  phone: string
  type: string
  in_at: string
  note: string
}

export interface SurveyBody {
  elder_id: number
  quarter: string
  score: number
  feedback: string
  visitor: string
}

export const familyApi = {
  /** Filters: `q` (visitor, resident, room, phone), `type`, `status`, `from`, `to`; paged. */
  list: (params: Params) => apiClient.get<VisitList>('/visits', params),
  create: (body: VisitBody) => apiClient.post<{ id: number }>('/visits', body),
  /** Registers the leaving; the server stamps the time. */
  markLeft: (id: number) => apiClient.put<null>(`/visits/${id}`, { status: LEFT }),
  surveys: () => apiClient.get<SurveyRow[]>('/satisfactions'),
  createSurvey: (body: SurveyBody) => apiClient.post<{ id: number }>('/satisfactions', body),
}

/** "2026Q4": the year and the quarter of the local date `now`. */
export function quarterText(now: Date = new Date()): string {
  return `${now.getFullYear()}Q${Math.floor(now.getMonth() / 3) + 1}`
}

/** Scores below this are shown in the danger colour. */
export const LOW_SCORE = 60

/** The figures of the page's cards: a missing count is 0, and all are "—" before the list arrived. */
export function visitFigures(list: Partial<VisitList>) {
  const figures = {
    total: orZero(list.stats?.total),
    visits: orZero(list.stats?.visits),
    notices: orZero(list.stats?.notices),
    pending: orZero(list.stats?.pending),
    avgScore: Math.round(orZero(list.satisfaction?.avg_score)),
    surveys: orZero(list.satisfaction?.count),
  }
  return list.stats ? figures : unknownFigures(figures)
}

/** The rounded average score of the loaded survey rows, 0 without rows. */
export function averageScore(rows: readonly Pick<SurveyRow, 'score'>[]): number {
  if (rows.length === 0) return 0
  return Math.round(rows.reduce((s, r) => s + (Number(r.score) || 0), 0) / rows.length)
}
