// Display helpers shared by all pages. Money is whole fen everywhere; only the screen shows yuan.

type Maybe = string | number | null | undefined

function isEmpty(v: unknown): v is null | undefined | '' {
  return v === null || v === undefined || (typeof v === 'string' && v.trim() === '')
}

const moneyFormat = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 })

/** Fen to "¥1,234.56"; empty (or not a number) counts as 0. */
export function formatMoney(fen: Maybe): string {
  const n = isEmpty(fen) ? 0 : Number(fen)
  return `¥${moneyFormat.format(Number.isFinite(n) ? n / 100 : 0)}`
}

/**
 * A yuan amount typed by the user to whole fen, rounded half away from zero on the decimal
 * digits as typed (1.005 gives 101, which multiplying the binary double by 100 would miss).
 */
export function yuanToFen(yuan: Maybe): number {
  if (isEmpty(yuan)) return 0
  const n = Number(typeof yuan === 'string' ? yuan.trim() : yuan)
  if (!Number.isFinite(n)) return 0
  const abs = Math.abs(n)
  // Shift the decimal point in the decimal text, not in binary.
  let shifted = Number(`${abs}e2`)
  if (!Number.isFinite(shifted)) shifted = abs * 100
  const fen = Math.round(shifted)
  return n < 0 ? -fen : fen
}

function text(v: Maybe): string {
  return isEmpty(v) ? '' : String(v)
}

/** "YYYY-MM-DD HH:MM:SS" → "YYYY-MM-DD". */
export function formatDate(v: Maybe): string {
  return text(v).slice(0, 10)
}

/** "YYYY-MM-DD HH:MM:SS" → "HH:MM". */
export function formatTime(v: Maybe): string {
  return text(v).slice(11, 16)
}

/** "YYYY-MM-DD HH:MM:SS" → "YYYY-MM-DD HH:MM". */
export function formatDateTime(v: Maybe): string {
  return text(v).slice(0, 16)
}

/** 12.345 → "12.3%". */
export function formatPercent(v: Maybe): string {
  const n = isEmpty(v) ? 0 : Number(v)
  return `${(Number.isFinite(n) ? Math.round(n * 10) / 10 : 0).toFixed(1)}%`
}

export type TagType = 'success' | 'warning' | 'danger' | 'info'

// prettier-ignore
const statusTypes: Record<Exclude<TagType, 'info'>, readonly string[]> = {
  success: ['在住', '已收', '已完成', '已核对', '已发药', '已审核', '执行中', '已闭环', '在岗', '正常', '已配送', '已登记'],
  warning: ['待执行', '待审核', '待核对', '待配送', '待复评', '整改中', '预留', '请假', '部分收', '待收', '待开始', '维修'],
  danger: ['待处理', '欠费', '超时', '漏项', '低于安全库存', '隔离'],
}

const statusIndex = new Map<string, TagType>(
  (Object.entries(statusTypes) as [TagType, readonly string[]][]).flatMap(([type, list]) =>
    list.map((s) => [s, type] as const),
  ),
)

/** The tag colour of a status text; grey ("info") for anything not listed. */
export function statusType(status: Maybe): TagType {
  return statusIndex.get(text(status)) ?? 'info'
}

/** Today's date in local time, "YYYY-MM-DD". */
export function todayText(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`
}
