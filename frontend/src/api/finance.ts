// Billing: the bill list of a period with its figures, month generation, payments, the deposit
// accounts, the discharge settlement and the month's summary; and the money rules the finance
// page shows. Amounts are whole fen on the wire.
import { apiClient, type Paged, type Params } from './client'
import type { DepositRow } from './elders'
import { formatMoney } from '@/utils/format'

export const BILL_STATUSES = ['待收', '部分收', '已收', '欠费'] as const
export const PAY_METHODS = ['现金', '微信', '支付宝', '银行转账'] as const

/** A row of GET /bills: the bill with its resident's name, number and room ('' when missing). */
export interface BillRow {
  id: number
  bill_no: string
  elder_id: number
  period: string
  bed_fee: number
  care_fee: number
  meal_fee: number
  medical_fee: number
  other_fee: number
  total: number
  paid_amount: number
  status: string
  note: string | null
  created_at: string
  updated_at: string
  elder_name: string
  elder_no: string
  room_no: string
}

/** The period's figures over all its bills; the sums leave out settlement records (total ≤ 0). */
export interface BillStats {
  count: number
  receivable: number
  received: number
  outstanding: number
  /** Bills in arrears or partly paid; null when the period has no bills. */
  arrears: number | null
}

/** Deposits holding money: their summed balance and how many there are. */
export interface DepositFigures {
  balance: number
  count: number
}

/** A payment of the latest-payments list. */
export interface PaymentRow {
  id: number
  bill_id: number
  amount: number
  paid_at: string
  method: string
  voucher_no: string
  operator: string
  created_at: string
  bill_no: string
  elder_name: string
}

/** GET /bills: one page of the period's bills, its figures and the latest payments. */
export interface BillList extends Paged<BillRow> {
  period: string
  /** null when the figures could not be read. */
  stats: BillStats | null
  deposit: DepositFigures | null
  payments: PaymentRow[]
}

/** A row of GET /deposits. */
export interface DepositListRow extends DepositRow {
  elder_name: string
  elder_no: string
  room_no: string
}

export interface FeeSums {
  bed: number
  care: number
  meal: number
  medical: number
  other: number
  total: number
  paid: number
}

export interface ArrearsRow {
  bill_no: string
  elder_name: string | null
  outstanding: number
  status: string
}

/** GET /finance/summary: the current month's fee sums, its largest arrears and the deposits held. */
export interface FinanceSummary {
  month: string
  fees: FeeSums | null
  arrears: ArrearsRow[]
  deposit: { balance: number } | null
}

export interface PayBody {
  amount: number
  method: string
  voucher_no: string
  note: string
}

export type DepositType = '收取' | '退还'

export interface DepositBody {
  elder_id: number
  amount: number
  type: DepositType
  note: string
}

export interface CheckoutBody {
  elder_id: number
  deduct: number
  note: string
}

/** What the settlement did, in fen. */
export interface CheckoutResult {
  outstanding: number
  used: number
  refund: number
  deduct: number
}

export interface GenerateResult {
  created: number
  skipped: number
  period: string
}

export const financeApi = {
  /** Filters: `period` ("YYYY-MM"), `status`, `q` (bill number, resident, room); `page`, `page_size`. */
  list: (params: Params) => apiClient.get<BillList>('/bills', params),
  generate: (period: string) => apiClient.post<GenerateResult>('/bills/generate', { period }),
  pay: (id: number, body: PayBody) => apiClient.post<null>(`/bills/${id}/pay`, body),
  deposits: () => apiClient.get<DepositListRow[]>('/deposits'),
  saveDeposit: (body: DepositBody) => apiClient.post<{ balance: number }>('/deposits', body),
  checkout: (body: CheckoutBody) => apiClient.post<CheckoutResult>('/checkout', body),
  summary: () => apiClient.get<FinanceSummary>('/finance/summary'),
}

/** What is still owed on a bill, never below 0. */
export function outstandingOf(bill: Pick<BillRow, 'total' | 'paid_amount'>): number {
  return Math.max(0, (Number(bill.total) || 0) - (Number(bill.paid_amount) || 0))
}

/** A bill with nothing left to pay. */
export function isSettled(bill: Pick<BillRow, 'total' | 'paid_amount'>): boolean {
  return (Number(bill.paid_amount) || 0) >= (Number(bill.total) || 0)
}

/**
 * The figures of the finance page's cards, as shown: money as "¥…", the received share with one
 * decimal ("0.0" when nothing is receivable). Without figures (not loaded yet, or the load
 * failed) each reads "—", so nothing reads as a month without debts.
 */
export function billFigures(
  stats: Partial<BillStats> | null | undefined,
  deposit: Partial<DepositFigures> | null | undefined,
) {
  const n = (v: number | null | undefined) => Number(v) || 0
  const unknown = '—'
  const receivable = n(stats?.receivable)
  const received = n(stats?.received)
  const outstanding = n(stats?.outstanding)
  return {
    count: stats ? n(stats.count) : unknown,
    receivable: stats ? formatMoney(receivable) : unknown,
    received: stats ? formatMoney(received) : unknown,
    outstanding: stats ? formatMoney(outstanding) : unknown,
    /** Something is owed: the card shows it in red. */
    owing: !!stats && outstanding > 0,
    arrears: stats ? n(stats.arrears) : unknown,
    rate: !stats ? unknown : receivable > 0 ? ((received * 100) / receivable).toFixed(1) : '0.0',
    depositBalance: deposit ? formatMoney(n(deposit.balance)) : unknown,
    depositCount: deposit ? n(deposit.count) : unknown,
  }
}

/** The rows of the fee breakdown: each fee kind with its share of the month's total (at least 2 %). */
export function feeShares(fees: Partial<FeeSums> | null | undefined) {
  const n = (v: number | null | undefined) => Number(v) || 0
  const total = n(fees?.total) || 1
  const rows = [
    { label: '床位费', value: n(fees?.bed), color: '#1b64e8' },
    { label: '护理费', value: n(fees?.care), color: '#2f9e6e' },
    { label: '餐费', value: n(fees?.meal), color: '#e0912f' },
    { label: '医疗/其他', value: n(fees?.medical) + n(fees?.other), color: '#7a6bd6' },
  ]
  return rows.map((r) => ({ ...r, percent: Math.min(100, Math.max(2, (r.value * 100) / total)) }))
}
