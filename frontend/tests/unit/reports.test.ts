import { describe, expect, it } from 'vitest'
import { REPORT_TABS, cellText, columnLabel, summaryLabel, summaryText } from '@/api/reports'
import { longDate, nursingShare, routeOfMenu } from '@/api/dashboard'
import { reportChart } from '@/views/reports/reportCharts'

describe('report cells and summary figures', () => {
  it.each([
    [cellText, 'fee-summary', 'bed', 123456, '¥1,234.56'],
    [cellText, 'fee-summary', 'outstanding', 0, '¥0.00'],
    [cellText, 'supplies', 'value', 2500, '¥25.00'],
    [cellText, 'supplies', 'qty', 12, '12'],
    [cellText, 'occupancy', 'rate', 75, '75.0%'],
    [cellText, 'occupancy', 'rate', 91.7, '91.7%'],
    [cellText, 'elder-stats', 'avg_age', 81.5, '81.5 岁'],
    [cellText, 'elder-stats', 'care_level', null, '-'],
    [cellText, 'vitals', 'room_no', '  ', '-'],
    [cellText, 'care-workload', 'total', 9, '9'],
    [summaryText, 'supplies', 'value', 2500, '¥25.00'],
    [summaryText, 'fee-summary', 'total', 100, '¥1.00'],
    [summaryText, 'fee-summary', 'arrears', 3, '3'],
    [summaryText, 'elder-stats', 'total', 8, '8'],
    [summaryText, 'satisfaction', 'avg_score', 91.2, '91.2 分'],
    [summaryText, 'satisfaction', 'avg_score', null, '0 分'],
    [summaryText, 'occupancy', 'occupied', null, '0'],
  ] as const)('%o %s %s %j → %s', (show, report, key, value, text) => {
    expect(show(report, key, value)).toBe(text)
  })

  it('labels summary keys, and unknown keys show themselves', () => {
    expect(summaryLabel('leave_count')).toBe('请假')
    expect(summaryLabel('overdue')).toBe('超时/漏项')
    expect(summaryLabel('mystery')).toBe('mystery')
  })

  it('shows the stock value heading without the fen unit it shows in yuan', () => {
    expect(columnLabel('supplies', { key: 'value', label: '库存金额（分）' })).toBe('库存金额')
    expect(columnLabel('supplies', { key: 'qty', label: '库存' })).toBe('库存')
  })
})

describe('report charts', () => {
  const rows: Record<string, Record<string, string | number | null>[]> = {
    'elder-stats': [{ care_level: '专护', total: 8 }],
    'care-workload': [{ operator: '王', done: 5, supplement: 1, late: 0 }],
    'fee-summary': [
      { period: '2025-03', total: 30000, paid: 10000 },
      { period: '2025-02', total: 20000, paid: 20000 },
    ],
    incidents: [
      { type: '跌倒', level: 'Ⅱ级', count: 2 },
      { type: '跌倒', level: 'Ⅲ级', count: 1 },
      { type: '压疮', level: 'Ⅲ级', count: 4 },
    ],
    occupancy: [{ floor: '1 楼', beds: 10, occupied: 6, free: 3 }],
    vitals: [{ elder_name: null, room_no: '', abnormal: 3, unhandled: 1 }],
    satisfaction: [{ quarter: '2025Q1', score: 90.5, count: 4 }],
    supplies: [{ name: '手套', qty: 3, safe_qty: 10, warning: 1 }],
  }

  it.each(REPORT_TABS.map((t) => t.key))('%s: nothing to draw without rows, a series from its rows', (key) => {
    expect(reportChart(key, [])).toBeNull()
    const option = reportChart(key, rows[key] ?? [])
    expect(option).not.toBeNull()
    expect(Array.isArray(option?.series) && option.series.length > 0).toBe(true)
  })

  it('draws the periods oldest first in yuan, and the incident levels as stacks per type', () => {
    const fee = reportChart('fee-summary', rows['fee-summary']!)!
    expect(fee.xAxis).toMatchObject({ data: ['2025-02', '2025-03'] })
    expect((fee.series as { data: number[] }[]).map((s) => s.data)).toEqual([
      [200, 300],
      [200, 100],
    ])
    const inc = reportChart('incidents', rows.incidents!)!
    expect(inc.xAxis).toMatchObject({ data: ['跌倒', '压疮'] })
    expect((inc.series as { name: string; data: number[] }[]).map((s) => [s.name, s.data])).toEqual([
      ['Ⅱ级', [2, 0]],
      ['Ⅲ级', [1, 4]],
    ])
  })
})

describe('start page helpers', () => {
  it('shares the nursing levels of all residents in whole percent', () => {
    const levels = [
      { name: '专护', value: 8, percent: 100 },
      { name: '自理', value: 4, percent: 50 },
      { name: '介护一级', value: 3, percent: 37 },
    ]
    expect(nursingShare(levels, 15)).toBe(73)
    expect(nursingShare(levels, 0)).toBe(0)
  })

  it('writes the date in long form with its weekday', () => {
    expect(longDate(new Date(2025, 2, 12))).toBe('2025年3月12日 星期三')
    expect(longDate(new Date(2025, 2, 16))).toBe('2025年3月16日 星期日')
  })

  it.each([
    ['carelog', '/care-logs'],
    ['careplan', '/care-plans'],
    ['fee', '/finance'],
    ['med', '/meds'],
    ['nothing', '/dashboard'],
  ])('menu key %s opens %s', (key, path) => {
    expect(routeOfMenu(key)).toBe(path)
  })
})
