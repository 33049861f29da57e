// Supplies: items with their stock and safety stock, and the stock flows (receipts, issues,
// write-offs) that are the only way stock changes.
import { apiClient, type Listed, type Params } from './client'
import { formatDate, orZero, todayText, unknownFigures } from '@/utils/format'

export const SUPPLY_CATEGORIES = ['护理耗材', '食材', '办公用品', '清洁用品', '医疗器械', '其他'] as const
export const FLOW_TYPES = ['入库', '出库', '报损'] as const
export type FlowType = (typeof FLOW_TYPES)[number]
/** The stock-status filter: only "预警" filters (items below their safety stock). */
export const STOCK_FILTERS = ['预警'] as const

export interface SupplyRow {
  id: number
  code: string
  name: string
  category: string
  unit: string | null
  spec: string | null
  qty: number
  safe_qty: number
  /** unit price in fen */
  price: number
  supplier: string | null
  status: string
  created_at: string
  updated_at: string
}

export interface FlowRow {
  id: number
  supply_id: number
  type: string
  qty: number
  batch_no: string | null
  expire_date: string | null
  operator: string | null
  note: string | null
  created_at: string
  supply_name: string
}

/** Over all items: their number, those below safety stock (null without items), the stock value in fen. */
export interface SupplyStats {
  total: number
  warning: number | null
  value: number
}

/** GET /supplies: all matching items, the figures and the 30 newest flows. */
export interface SupplyList extends Listed<SupplyRow> {
  stats?: SupplyStats
  flows?: FlowRow[]
}

export interface SupplyBody {
  name: string
  category: string
  spec: string
  unit: string
  safe_qty: number
  /** fen */
  price: number
  supplier: string
}

/** A new item also brings its opening stock, received as its first flow. */
export interface NewSupplyBody extends SupplyBody {
  qty: number
}

export interface FlowBody {
  type: FlowType
  qty: number
  batch_no: string
  expire_date: string
  note: string
}

export const suppliesApi = {
  /** Filters: `q` (code, name, supplier), `category`, `status` ("预警"). */
  list: (params: Params) => apiClient.get<SupplyList>('/supplies', params),
  create: (body: NewSupplyBody) => apiClient.post<{ id: number }>('/supplies', body),
  update: (id: number, body: SupplyBody) => apiClient.put<null>(`/supplies/${id}`, body),
  /** Answers the new stock and status. */
  flow: (id: number, body: FlowBody) => apiClient.post<{ qty: number; status: string }>(`/supplies/${id}/flow`, body),
}

export function belowSafety(s: Pick<SupplyRow, 'qty' | 'safe_qty'>): boolean {
  return Number(s.qty) < Number(s.safe_qty)
}

/** The tag colour of a flow type: receipts green, write-offs red, issues orange. */
export function flowTagType(type: string): 'success' | 'danger' | 'warning' {
  if (type === '入库') return 'success'
  if (type === '报损') return 'danger'
  return 'warning'
}

/** How many of `flows` were recorded on `today`. */
export function flowsOfDay(flows: readonly Pick<FlowRow, 'created_at'>[], today: string = todayText()): number {
  return flows.filter((f) => formatDate(f.created_at) === today).length
}

/**
 * The figures of the page's cards (the stock value in fen): a missing count is 0, and all are "—"
 * before the list arrived.
 */
export function supplyFigures(
  list: { stats?: SupplyStats; flows?: readonly Pick<FlowRow, 'created_at'>[] },
  today: string = todayText(),
) {
  const figures = {
    total: orZero(list.stats?.total),
    warning: orZero(list.stats?.warning),
    value: orZero(list.stats?.value),
    today: flowsOfDay(list.flows ?? [], today),
  }
  return list.stats ? figures : unknownFigures(figures)
}
