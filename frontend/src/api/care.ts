// Care plans in versions and the care-item catalogue; the day's care tasks with confirmation and
// supplementary records; shift handovers. With the rules of plans and tasks that the pages show.
import { apiClient, type Paged, type Params } from './client'

export { CARE_LEVELS } from './elders'

export const PLAN_STATUSES = ['执行中', '待复评', '已归档'] as const
/** The statuses the new-plan dialog offers (the server stores every new plan as "执行中"). */
export const NEW_PLAN_STATUSES = ['执行中', '待复评'] as const
export const TASK_STATUSES = ['待执行', '已完成', '超时', '漏项', '已补录'] as const
export const SHIFTS = [
  { value: '早班', label: '早班（07:00—15:00）' },
  { value: '中班', label: '中班（15:00—23:00）' },
  { value: '夜班', label: '夜班（23:00—07:00）' },
] as const

/** A version of a care plan (GET /care-plans) with its resident; `elder_level` is the resident's level now. */
export interface PlanRow {
  id: number
  plan_no: string
  elder_id: number
  level: string
  items: string
  effective_from: string
  maker: string
  status: string
  next_review: string | null
  version: number
  note: string | null
  created_at: string
  updated_at: string
  elder_name: string | null
  elder_no: string | null
  room_no: string
  elder_level: string | null
}

/** Counts over every version, whatever the filters; the sums are null when there is none. */
export interface PlanStats {
  total: number
  running: number | null
  due: number | null
  archived: number | null
}

export interface PlanList extends Paged<PlanRow> {
  stats?: PlanStats
}

/** An entry of the care-item catalogue (GET /care-items). */
export interface CareItem {
  id: number
  item_name: string
  category: string
  std_freq: string
  role_required: string
  observe_fields: string
  need_photo: number
  times: string
  shift: string
}

/** What a plan version states; `reason` (a new version's change reason) goes into its note. */
export interface PlanBody {
  level: string
  items: string
  next_review: string
  note: string
  reason: string
}

export interface NewPlanBody extends PlanBody {
  elder_id: number
  status: string
}

/** A care task of the day (GET /care-tasks) with its resident; texts are '' when the resident is gone. */
export interface TaskRow {
  id: number
  task_no: string
  elder_id: number
  plan_id: number
  item_name: string
  shift: string
  plan_time: string
  task_date: string
  status: string
  exec_at: string | null
  operator: string
  observe: string
  remark: string
  is_supplement: number
  supplement_reason: string
  elder_name: string
  elder_no: string
  care_level: string
  room_no: string
  floor: string
}

/** Counts over all tasks of the day, whatever the filters; the sums are null when the day has none. */
export interface TaskStats {
  total: number
  done: number | null
  pending: number | null
  overdue: number | null
  supplement: number | null
}

export interface TaskList extends Paged<TaskRow> {
  date?: string
  stats?: TaskStats
}

export interface GenerateResult {
  created: number
  skipped: number
  date: string
}

export interface SupplementBody {
  exec_at: string
  observe: string
  reason: string
}

export interface HandoverRow {
  id: number
  shift: string
  floor: string
  handover_at: string
  key_elders: string
  pending: string
  stock_note: string
  operator: string
  created_at: string
}

export interface HandoverBody {
  shift: string
  key_elders: string
  pending: string
  stock_note: string
  note: string
}

export const carePlansApi = {
  /** Filters: `q` (plan number, resident, room), `status`, `level`, `elder_id`; `page`, `page_size`. */
  list: (params: Params) => apiClient.get<PlanList>('/care-plans', params),
  create: (body: NewPlanBody) => apiClient.post<{ id: number; plan_no: string }>('/care-plans', body),
  /** Writes the next version of the plan and archives this one. */
  adjust: (id: number, body: PlanBody) =>
    apiClient.put<{ id: number; plan_no: string; version: number }>(`/care-plans/${id}`, body),
  review: (id: number, body: { next_review?: string }) =>
    apiClient.post<{ id: number; plan_no: string }>(`/care-plans/${id}/review`, body),
  items: () => apiClient.get<CareItem[]>('/care-items'),
}

export const careTasksApi = {
  /** Filters: `date` (today when absent), `shift`, `status`, `q`, `elder_id`; `page`, `page_size`. */
  list: (params: Params) => apiClient.get<TaskList>('/care-tasks', params),
  generate: (date: string) => apiClient.post<GenerateResult>('/care-tasks/generate', { date }),
  confirm: (id: number, observe: string) => apiClient.post<null>(`/care-tasks/${id}/confirm`, { observe }),
  supplement: (id: number, body: SupplementBody) => apiClient.post<null>(`/care-tasks/${id}/supplement`, body),
  handovers: () => apiClient.get<HandoverRow[]>('/handovers'),
  addHandover: (body: HandoverBody) => apiClient.post<{ id: number }>('/handovers', body),
}

// ---- rules of plans ----

/** The care-item names of a plan's item text, as the page counts them. */
export function planItemNames(items: string | null | undefined): string[] {
  return (items ?? '')
    .split(/[、,，;；]/)
    .map((s) => s.trim())
    .filter((s) => s !== '')
}

/** Due for review: "待复评", or in force with its review date reached (the server's rule). */
export function isPlanDue(plan: Pick<PlanRow, 'status' | 'next_review'>, today: string): boolean {
  if (plan.status === '待复评') return true
  const next = (plan.next_review ?? '').slice(0, 10)
  return plan.status === '执行中' && next !== '' && next <= today
}

/**
 * The body of a review confirmation: the plan's next review date only while it lies ahead, so a
 * date that has passed is not written again (the server then sets today + 30 days).
 */
export function reviewBody(plan: Pick<PlanRow, 'next_review'>, today: string): { next_review?: string } {
  const next = (plan.next_review ?? '').slice(0, 10)
  return next > today ? { next_review: next } : {}
}

/** The ticked catalogue items' names in catalogue order, joined as the server stores them. */
export function itemsText(catalogue: readonly CareItem[], ticked: ReadonlySet<number>): string {
  return [...catalogue]
    .filter((i) => ticked.has(i.id))
    .sort((a, b) => a.id - b.id)
    .map((i) => i.item_name)
    .join('、')
}

// ---- rules of tasks ----

/** Completion rate of the day to one decimal, "0.0" without tasks. */
export function doneRate(stats: Partial<TaskStats> | undefined): string {
  const total = Number(stats?.total) || 0
  const done = Number(stats?.done) || 0
  return total > 0 ? ((done * 100) / total).toFixed(1) : '0.0'
}

/** A task without an outcome yet may be confirmed. */
export function mayConfirm(task: Pick<TaskRow, 'status'>): boolean {
  return task.status !== '已完成' && task.status !== '已补录'
}

/** Only a missed task is followed by a supplementary record. */
export function maySupplement(task: Pick<TaskRow, 'status'>): boolean {
  return task.status === '漏项'
}

/** The time a supplement starts from: the task's day at its planned time ("08:00" when unreadable). */
export function supplementStart(task: Pick<TaskRow, 'task_date' | 'plan_time'>): string {
  const hm = /^\d{4}-\d{2}-\d{2} (\d{2}:\d{2})/.exec(task.plan_time ?? '')?.[1] ?? '08:00'
  return `${task.task_date} ${hm}:00`
}
