// The chart above each report's table, drawn from the report's own rows: what people would rather
// look at than read — occupancy per floor, the care levels, each carer's work, the residents with
// the most abnormal readings, incidents by type and level, fees received against receivable,
// satisfaction per quarter and stock against safety stock.
import type { ChartOption } from '@/charts/echarts'
import type { ReportKey, ReportRow } from '@/api/reports'

const BLUE = '#1b64e8'
const GREEN = '#16a34a'
const ORANGE = '#f59e0b'
const RED = '#e5484d'
const GREY = '#c9d4e5'
const PURPLE = '#7a6bd6'
const LEVEL_COLOURS = [RED, ORANGE, BLUE, '#0e9f9a']

function num(v: unknown): number {
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

function label(v: unknown, fallback = '-'): string {
  return v === null || v === undefined || String(v).trim() === '' ? fallback : String(v)
}

const AXIS_TEXT = { fontSize: 11, color: '#5b6b80' }
const SPLIT = { lineStyle: { color: '#eef2f8' } }

function legend() {
  return { top: 0, right: 0, itemWidth: 12, itemHeight: 8, textStyle: { fontSize: 11 } }
}

/** Vertical bars per category; several series side by side or stacked. */
function bars(
  categories: string[],
  series: { name: string; data: number[]; color: string; stack?: string }[],
  unit = '',
): ChartOption {
  return {
    animation: false,
    legend: legend(),
    tooltip: { trigger: 'axis', axisPointer: { type: 'shadow' } },
    grid: { left: 8, right: 8, top: 30, bottom: 4, containLabel: true },
    xAxis: {
      type: 'category',
      data: categories,
      // Many names are turned so each stays readable.
      axisLabel: { ...AXIS_TEXT, interval: 0, hideOverlap: true, rotate: categories.length > 8 ? 30 : 0 },
      axisTick: { show: false },
    },
    yAxis: { type: 'value', name: unit, nameTextStyle: AXIS_TEXT, axisLabel: AXIS_TEXT, splitLine: SPLIT },
    series: series.map((s) => ({
      type: 'bar',
      name: s.name,
      data: s.data,
      color: s.color,
      stack: s.stack,
      barMaxWidth: 28,
    })),
  }
}

/** Horizontal bars, the first row on top. */
function rankBars(categories: string[], series: { name: string; data: number[]; color: string }[]): ChartOption {
  return {
    animation: false,
    legend: legend(),
    tooltip: { trigger: 'axis', axisPointer: { type: 'shadow' } },
    grid: { left: 8, right: 16, top: 30, bottom: 4, containLabel: true },
    xAxis: { type: 'value', axisLabel: AXIS_TEXT, splitLine: SPLIT, minInterval: 1 },
    yAxis: { type: 'category', data: categories, inverse: true, axisLabel: AXIS_TEXT, axisTick: { show: false } },
    series: series.map((s) => ({ type: 'bar', name: s.name, data: s.data, color: s.color, barMaxWidth: 14 })),
  }
}

function elderStats(rows: ReportRow[]): ChartOption {
  return {
    animation: false,
    tooltip: { trigger: 'item', formatter: '{b}：{c} 人（{d}%）' },
    legend: { ...legend(), orient: 'vertical', top: 'middle', right: 8 },
    color: [BLUE, GREEN, ORANGE, RED, PURPLE, '#0e9f9a', '#8a97a8'],
    series: [
      {
        type: 'pie',
        name: '护理等级',
        radius: ['42%', '72%'],
        center: ['40%', '52%'],
        label: { formatter: '{b} {c} 人', fontSize: 11 },
        data: rows.map((r) => ({ name: label(r.care_level), value: num(r.total) })),
      },
    ],
  }
}

function occupancy(rows: ReportRow[]): ChartOption {
  const floors = rows.map((r) => label(r.floor))
  const occupied = rows.map((r) => num(r.occupied))
  const free = rows.map((r) => num(r.free))
  // Reserved, under repair or isolated: neither occupied nor free.
  const other = rows.map((r) => Math.max(0, num(r.beds) - num(r.occupied) - num(r.free)))
  const series = [
    { name: '在住', data: occupied, color: BLUE, stack: 'beds' },
    { name: '空置', data: free, color: GREY, stack: 'beds' },
  ]
  if (other.some((n) => n > 0)) series.push({ name: '预留/停用', data: other, color: ORANGE, stack: 'beds' })
  return bars(floors, series, '床位')
}

const TOP = 12

function careWorkload(rows: ReportRow[]): ChartOption {
  const top = rows.slice(0, TOP)
  return bars(
    top.map((r) => label(r.operator)),
    [
      { name: '完成项', data: top.map((r) => num(r.done)), color: BLUE },
      { name: '补录', data: top.map((r) => num(r.supplement)), color: ORANGE },
      { name: '超时确认', data: top.map((r) => num(r.late)), color: RED },
    ],
    '项',
  )
}

function vitals(rows: ReportRow[]): ChartOption {
  const top = rows.slice(0, 10)
  return rankBars(
    top.map((r) => `${label(r.elder_name, '未知长者')}${r.room_no ? ` · ${String(r.room_no)}` : ''}`),
    [
      { name: '异常次数', data: top.map((r) => num(r.abnormal)), color: ORANGE },
      { name: '未处置', data: top.map((r) => num(r.unhandled)), color: RED },
    ],
  )
}

function incidents(rows: ReportRow[]): ChartOption {
  const types = [...new Set(rows.map((r) => label(r.type)))]
  const levels = [...new Set(rows.map((r) => label(r.level)))].sort()
  return bars(
    types,
    levels.map((level, i) => ({
      name: level,
      color: LEVEL_COLOURS[i % LEVEL_COLOURS.length]!,
      stack: 'count',
      data: types.map((t) =>
        rows.filter((r) => label(r.type) === t && label(r.level) === level).reduce((s, r) => s + num(r.count), 0),
      ),
    })),
    '起',
  )
}

function feeSummary(rows: ReportRow[]): ChartOption {
  const oldestFirst = [...rows].reverse()
  const yuan = (key: string) => oldestFirst.map((r) => Math.round(num(r[key])) / 100)
  const option = bars(
    oldestFirst.map((r) => label(r.period)),
    [
      { name: '应收', data: yuan('total'), color: BLUE },
      { name: '实收', data: yuan('paid'), color: GREEN },
    ],
    '元',
  )
  return { ...option, tooltip: { trigger: 'axis', axisPointer: { type: 'shadow' }, valueFormatter: yuanText } }
}

function yuanText(v: unknown): string {
  return `¥${num(v).toLocaleString('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`
}

function satisfaction(rows: ReportRow[]): ChartOption {
  const oldestFirst = [...rows].reverse()
  return {
    animation: false,
    // Both value axes carry a name at the top: the legend stands between them.
    legend: { ...legend(), right: undefined, left: 'center' },
    tooltip: { trigger: 'axis' },
    grid: { left: 8, right: 8, top: 30, bottom: 4, containLabel: true },
    xAxis: { type: 'category', data: oldestFirst.map((r) => label(r.quarter)), axisLabel: AXIS_TEXT },
    yAxis: [
      { type: 'value', name: '分', min: 0, max: 100, nameTextStyle: AXIS_TEXT, axisLabel: AXIS_TEXT, splitLine: SPLIT },
      { type: 'value', name: '样本', nameTextStyle: AXIS_TEXT, axisLabel: AXIS_TEXT, splitLine: { show: false } },
    ],
    series: [
      {
        type: 'bar',
        name: '样本数',
        yAxisIndex: 1,
        data: oldestFirst.map((r) => num(r.count)),
        color: GREY,
        barMaxWidth: 28,
      },
      {
        type: 'line',
        name: '平均分',
        data: oldestFirst.map((r) => num(r.score)),
        color: BLUE,
        symbol: 'circle',
        symbolSize: 6,
        label: { show: true, fontSize: 11, color: BLUE },
      },
    ],
  }
}

function supplies(rows: ReportRow[]): ChartOption {
  // The report lists the items under their safety stock first; those bars are red.
  const top = rows.slice(0, 20)
  const option = bars(
    top.map((r) => label(r.name)),
    [],
  )
  option.series = [
    {
      type: 'bar',
      name: '库存',
      color: BLUE,
      barMaxWidth: 18,
      data: top.map((r) => ({ value: num(r.qty), itemStyle: { color: num(r.warning) === 1 ? RED : BLUE } })),
    },
    { type: 'bar', name: '安全库存', color: GREY, barMaxWidth: 18, data: top.map((r) => num(r.safe_qty)) },
  ]
  return option
}

const builders: Record<ReportKey, (rows: ReportRow[]) => ChartOption> = {
  'elder-stats': elderStats,
  occupancy,
  'care-workload': careWorkload,
  vitals,
  incidents,
  'fee-summary': feeSummary,
  satisfaction,
  supplies,
}

/** The chart of a report, or null when it has no rows to draw. */
export function reportChart(key: ReportKey, rows: readonly ReportRow[]): ChartOption | null {
  if (!rows.length) return null
  return builders[key]([...rows])
}

/** What the chart of each report shows, under its title. */
export const CHART_TITLES: Record<ReportKey, string> = {
  'elder-stats': '护理等级分布',
  occupancy: '各楼层床位使用',
  'care-workload': `护理工作量（前 ${TOP} 名）`,
  vitals: '体征异常最多的长者（前 10 位）',
  incidents: '不良事件：类型与等级',
  'fee-summary': '各账期应收与实收',
  satisfaction: '各季度满意度',
  supplies: '库存与安全库存',
}
