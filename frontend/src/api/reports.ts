// The eight statistical reports: a table with its summary figures, and the same as a CSV file.
import { apiClient, downloadFile } from './client'
import { formatMoney } from '@/utils/format'

export interface ReportColumn {
  key: string
  label: string
}

export type ReportRow = Record<string, string | number | null>

export interface Report {
  type: string
  title: string
  summary: { key: string; value: string | number | null }[]
  columns: ReportColumn[]
  rows: ReportRow[]
}

/** The tabs of the report page, in their order. */
export const REPORT_TABS = [
  { key: 'elder-stats', label: '长者统计' },
  { key: 'care-workload', label: '护理工作量' },
  { key: 'fee-summary', label: '收费汇总' },
  { key: 'incidents', label: '不良事件' },
  { key: 'occupancy', label: '床位使用率' },
  { key: 'vitals', label: '体征异常' },
  { key: 'satisfaction', label: '满意度统计' },
  { key: 'supplies', label: '物资库存' },
] as const

export type ReportKey = (typeof REPORT_TABS)[number]['key']

export const reportsApi = {
  get: (key: ReportKey) => apiClient.get<Report>(`/reports/${key}`),
  /** Saves the report as a CSV file (the server's name for it, else "{label}.csv"). */
  download: (key: ReportKey, label: string) => downloadFile(`/reports/${key}/export`, `${label}.csv`),
}

const SUMMARY_LABELS: Record<string, string> = {
  total: '合计',
  in_house: '在住',
  leave_count: '请假',
  out_count: '退住',
  done: '已完成',
  overdue: '超时/漏项',
  supplement: '补录',
  paid: '实收',
  outstanding: '欠费',
  arrears: '欠费户数',
  closed: '已闭环',
  open: '未闭环',
  beds: '床位总数',
  occupied: '在住',
  free: '空置',
  abnormal: '异常记录',
  unhandled: '未处置',
  elders: '涉及长者',
  avg_score: '平均分',
  count: '样本数',
  warning: '预警品种',
  value: '库存金额',
}

/** The label of a summary figure; a key without one shows itself. */
export function summaryLabel(key: string): string {
  return SUMMARY_LABELS[key] ?? key
}

type Cell = string | number | null | undefined

/** A summary figure as shown: money for amounts, " 分" after the average score. */
export function summaryText(report: ReportKey, key: string, value: Cell): string {
  if (key === 'value' || (report === 'fee-summary' && ['total', 'paid', 'outstanding'].includes(key)))
    return formatMoney(value)
  const text = value === null || value === undefined ? '' : String(value)
  if (key === 'avg_score') return `${text || '0'} 分`
  return text || '0'
}

const FEE_AMOUNTS = ['bed', 'care', 'meal', 'medical', 'other', 'total', 'paid', 'outstanding']

/** A table cell as shown: "-" for nothing, money for amounts, units after rates and ages. */
export function cellText(report: ReportKey, key: string, value: Cell): string {
  if (value === null || value === undefined || (typeof value === 'string' && value.trim() === '')) return '-'
  if ((report === 'fee-summary' && FEE_AMOUNTS.includes(key)) || (report === 'supplies' && key === 'value'))
    return formatMoney(value)
  if (key === 'rate') return `${Number.isFinite(Number(value)) ? Number(value).toFixed(1) : value}%`
  if (key === 'avg_age') return `${value} 岁`
  return String(value)
}

/**
 * A column heading as shown. The stock value is shown in yuan here, so its heading loses the fen
 * unit the CSV file keeps.
 */
export function columnLabel(report: ReportKey, col: ReportColumn): string {
  return report === 'supplies' && col.key === 'value' ? col.label.replace(/（分）$/, '') : col.label
}

/** Wider columns for names. */
export function columnWidth(key: string): number {
  return ['elder_name', 'room_no', 'name', 'operator'].includes(key) ? 130 : 110
}
