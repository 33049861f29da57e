// Doctor orders and medication dispensing: the order list with its figures, writing, review and
// stop; the day's dispensing records, setting out under the two-person check, the check and the
// hand-out; and the rules of the two signatures that the dialogs apply before sending.
import { apiClient, type Paged, type Params } from './client'

export const ORDER_STATUSES = ['待审核', '已审核', '已停嘱'] as const
/** The kinds the order form offers; the initial records use "长期" and "临时". */
export const ORDER_TYPES = ['长期医嘱', '临时医嘱'] as const
export const ROUTES = ['口服', '皮下注射', '静脉', '外用'] as const
export const DISPENSE_STATUSES = ['待核对', '已核对', '已发药'] as const

/** A row of GET /orders. */
export interface OrderRow {
  id: number
  order_no: string
  elder_id: number
  drug: string
  dose: string | null
  route: string | null
  time_points: string | null
  order_type: string
  start_date: string | null
  end_date: string | null
  status: string
  doctor: string | null
  nurse: string | null
  co_signer: string | null
  is_psych: number
  note: string | null
  created_at: string
  updated_at: string
  elder_name: string
  room_no: string
}

/** Counts over all orders; the sums are null when there are none. */
export interface OrderStats {
  total: number
  pending: number | null
  active: number | null
  psych: number | null
}

/** Counts over today's dispensing records; the sums are null when there are none. */
export interface DispenseStats {
  total: number
  unchecked: number | null
  checked: number | null
  done: number | null
}

/** GET /orders: one page of orders (pending first) and the figures of the page's cards. */
export interface OrderList extends Paged<OrderRow> {
  stats?: OrderStats
  dispense_stats?: DispenseStats
}

/** A row of GET /dispenses, with its order's drug and the resident. */
export interface DispenseRow {
  id: number
  dispense_no: string
  order_id: number
  elder_id: number
  dispense_date: string
  qty: number
  checker1: string | null
  checker2: string | null
  status: string
  administered_at: string | null
  administrator: string | null
  note: string | null
  created_at: string
  elder_name: string
  room_no: string
  drug: string
  dose: string
  route: string
  time_points: string
  is_psych: number
}

export interface OrderBody {
  elder_id: number
  order_type: string
  drug: string
  dose: string
  route: string
  time_points: string
  start_date: string
  end_date: string
  is_psych: number
  co_signer: string
  note: string
}

export interface DispenseBody {
  order_id: number
  qty: number
  checker1: string
  checker2: string
  note: string
}

export const ordersApi = {
  /** Filters: `q` (order number, drug, resident, room), `status`, `order_type`; `page`, `page_size`. */
  list: (params: Params) => apiClient.get<OrderList>('/orders', params),
  create: (body: OrderBody) => apiClient.post<{ id: number; order_no: string }>('/orders', body),
  audit: (id: number) => apiClient.post<null>(`/orders/${id}/audit`, {}),
  stop: (id: number, reason: string) => apiClient.post<null>(`/orders/${id}/stop`, { reason }),
}

export const dispensesApi = {
  /** One day's records, not yet handed out first. Filters: `date`, `status`, `q`. */
  list: (params: Params) => apiClient.get<DispenseRow[]>('/dispenses', params),
  create: (body: DispenseBody) => apiClient.post<{ dispense_no: string }>('/dispenses', body),
  check: (id: number, checker1: string, checker2: string) =>
    apiClient.post<null>(`/dispenses/${id}/check`, { checker1, checker2 }),
  administer: (id: number) => apiClient.post<null>(`/dispenses/${id}/administer`, {}),
}

/** The figures of the page's cards; "—" while they are not known (not loaded yet, or the load failed). */
export function medFigures(stats: Partial<OrderStats> | undefined, dispensing: Partial<DispenseStats> | undefined) {
  if (!stats) {
    return { total: '—', pending: '—', active: '—', psych: '—', today: '—', unchecked: '—', done: '—' }
  }
  const n = (v: number | null | undefined) => Number(v) || 0
  return {
    total: n(stats.total),
    pending: n(stats.pending),
    active: n(stats.active),
    psych: n(stats.psych),
    today: n(dispensing?.total),
    unchecked: n(dispensing?.unchecked),
    done: n(dispensing?.done),
  }
}

/**
 * What is wrong with two signatures, as the server judges them (trimmed; a blank is no
 * signature): 'missing', 'same', or null when they are two different people.
 */
export function checkersProblem(first: string, second: string): 'missing' | 'same' | null {
  const a = first.trim()
  const b = second.trim()
  if (!a || !b) return 'missing'
  return a === b ? 'same' : null
}

/** The order a dispensing dialog acts on: "张秀英 · 阿司匹林 100mg（08:00）". */
export function orderSubject(o: Pick<OrderRow, 'elder_name' | 'drug' | 'dose' | 'time_points'>): string {
  return `${o.elder_name} · ${o.drug} ${o.dose ?? ''}（${o.time_points || '-'}）`
}
