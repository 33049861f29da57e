import { describe, expect, it } from 'vitest'
import { billFigures, feeShares, isSettled, outstandingOf } from '@/api/finance'
import { minuteStamp, noticeState } from '@/api/incidents'

describe('billFigures', () => {
  it('shows money and the received rate, and "—" while nothing is known', () => {
    expect(
      billFigures(
        { count: 8, receivable: 2610000, received: 2000000, outstanding: 610000, arrears: 2 },
        { balance: 5, count: 1 },
      ),
    ).toEqual({
      count: 8,
      receivable: '¥26,100.00',
      received: '¥20,000.00',
      outstanding: '¥6,100.00',
      owing: true,
      arrears: 2,
      rate: '76.6',
      depositBalance: '¥0.05',
      depositCount: 1,
    })
    expect(
      billFigures({ count: 0, receivable: 0, received: 0, outstanding: 0, arrears: null }, { balance: 0, count: 0 }),
    ).toMatchObject({
      rate: '0.0',
      arrears: 0,
      owing: false,
    })
    expect(billFigures(null, undefined)).toMatchObject({
      receivable: '—',
      rate: '—',
      count: '—',
      depositBalance: '—',
      owing: false,
    })
  })
})

describe('feeShares', () => {
  it('gives each fee its share of the total, at least 2 %, and survives a month without bills', () => {
    const rows = feeShares({ bed: 770000, care: 1480000, meal: 360000, medical: 1000, other: 0, total: 2611000 })
    expect(rows.map((r) => r.label)).toEqual(['床位费', '护理费', '餐费', '医疗/其他'])
    expect(rows[1]!.percent).toBeCloseTo(56.68, 1)
    expect(rows[3]).toMatchObject({ value: 1000, percent: 2 })
    expect(feeShares(null).map((r) => r.percent)).toEqual([2, 2, 2, 2])
  })
})

describe('bill state', () => {
  it.each([
    [{ total: 1000, paid_amount: 0 }, 1000, false],
    [{ total: 1000, paid_amount: 999 }, 1, false],
    [{ total: 1000, paid_amount: 1000 }, 0, true],
    [{ total: -100000, paid_amount: -100000 }, 0, true], // a settlement record
  ])('%j owes %d', (bill, owed, settled) => {
    expect(outstandingOf(bill)).toBe(owed)
    expect(isSettled(bill)).toBe(settled)
  })
})

describe('incident notice', () => {
  it.each([
    [{ notified_at: '2026-03-15 10:00:00', notice_overdue: 1 }, 'notified'],
    [{ notified_at: '', notice_overdue: 1 }, 'overdue'],
    [{ notified_at: '', notice_overdue: 0 }, 'pending'],
  ])('%j is %s', (row, state) => {
    expect(noticeState(row)).toBe(state)
  })

  it('presets a report to the current minute with seconds 00, in local time', () => {
    expect(minuteStamp(new Date(2026, 0, 1, 0, 5, 42))).toBe('2026-01-01 00:05:00')
  })
})
