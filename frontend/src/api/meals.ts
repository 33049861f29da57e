// Meals: the day's meal orders with their delivery, the day's menus, and the food-sample register.
import { apiClient, type Listed, type Params } from './client'
import { minuteText, orZero, todayText, unknownFigures } from '@/utils/format'

export const MEAL_TYPES = ['早餐', '午餐', '晚餐', '加餐'] as const
export const ORDER_STATES = ['待配送', '已配送'] as const
export const WAITING = '待配送'
export const DELIVERED = '已配送'

export interface MealOrderRow {
  id: number
  order_no: string
  order_date: string
  meal_type: string
  meal_name: string
  applicable: string | null
  qty: number
  content: string | null
  serve_time: string | null
  status: string
  note: string | null
  created_at: string
}

/** Counts over every order of the date, whatever the filters; `done` and `pending` are null without orders. */
export interface MealStats {
  total: number
  qty: number
  done: number | null
  pending: number | null
}

/** GET /meals: all matching orders of one day, that day, its figures and the special-diet count. */
export interface MealList extends Listed<MealOrderRow> {
  date?: string
  stats?: MealStats
  special?: { special: number }
}

export interface MealPlanRow {
  id: number
  plan_date: string
  meal_type: string
  menu: string
  note: string | null
  created_at: string
}

export interface MealSampleRow {
  id: number
  sample_date: string
  meal_type: string
  sample_by: string | null
  batch_no: string | null
  keep_until: string | null
  note: string | null
  created_at: string
}

export interface MealOrderBody {
  order_date: string
  meal_type: string
  meal_name: string
  applicable: string
  qty: number
  serve_time: string
  content: string
  note: string
}

export interface MealPlanBody {
  plan_date: string
  meal_type: string
  menu: string
  note: string
}

export interface MealSampleBody {
  sample_date: string
  meal_type: string
  batch_no: string
  keep_until: string
  sample_by: string
  note: string
}

export const mealsApi = {
  /** Filters: `date` (today when empty), `meal_type`, `status`, `q` (number, meal name). */
  list: (params: Params) => apiClient.get<MealList>('/meals', params),
  create: (body: MealOrderBody) => apiClient.post<{ id: number }>('/meals', body),
  remove: (id: number) => apiClient.delete<null>(`/meals/${id}`),
  deliver: (id: number) => apiClient.post<null>(`/meals/${id}/deliver`, { status: DELIVERED }),
  plans: (date: string) => apiClient.get<MealPlanRow[]>('/meal-plans', { date }),
  createPlan: (body: MealPlanBody) => apiClient.post<{ id: number }>('/meal-plans', body),
  removePlan: (id: number) => apiClient.delete<null>(`/meal-plans/${id}`),
  /** The 100 newest samples. */
  samples: () => apiClient.get<MealSampleRow[]>('/meal-samples'),
  createSample: (body: MealSampleBody) => apiClient.post<{ id: number }>('/meal-samples', body),
}

/** A sample is kept at least this long. */
const KEEP_HOURS = 48

/**
 * The preset batch number and expiry of a sample taken at `now`: "LY-20260301-01" and
 * 48 hours later to the minute, "2026-03-03 09:15:00".
 */
export function samplePresets(now: Date = new Date()) {
  return {
    batch_no: `LY-${todayText(now).replaceAll('-', '')}-01`,
    keep_until: minuteText(new Date(now.getTime() + KEEP_HOURS * 3600_000)),
  }
}

/** The order figures of the page's cards: a missing count is 0, and all are "—" before the list arrived. */
export function mealFigures(list: Partial<MealList>) {
  const figures = {
    total: orZero(list.stats?.total),
    qty: orZero(list.stats?.qty),
    done: orZero(list.stats?.done),
    special: orZero(list.special?.special),
  }
  return list.stats ? figures : unknownFigures(figures)
}
