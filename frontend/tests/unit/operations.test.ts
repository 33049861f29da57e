// The rules the family, activity, meal, staff and supply pages compute themselves: clock
// presets, certificate states, figures, the day's stock flows and the pages of the activities.
import { describe, expect, it, vi } from 'vitest'
import { minuteText } from '@/utils/format'
import { averageScore, quarterText, visitFigures } from '@/api/family'
import { activitiesApi, activityFigures } from '@/api/activities'
import { samplePresets } from '@/api/meals'
import { licenceState } from '@/api/staff'
import { flowsOfDay, supplyFigures } from '@/api/supplies'

const get = vi.hoisted(() => vi.fn())
vi.mock('@/api/client', () => ({ apiClient: { get } }))

describe('clock presets', () => {
  it.each([
    [new Date(2026, 0, 31), '2026Q1'],
    [new Date(2026, 2, 31), '2026Q1'],
    [new Date(2026, 3, 1), '2026Q2'],
    [new Date(2026, 4, 20), '2026Q2'],
    [new Date(2026, 6, 1), '2026Q3'],
    [new Date(2026, 8, 30), '2026Q3'],
    [new Date(2026, 9, 1), '2026Q4'],
    [new Date(2026, 11, 31), '2026Q4'],
  ])('the quarter of %s is %s', (date, quarter) => {
    expect(quarterText(date)).toBe(quarter)
  })

  it('a date-time field starts at the minute, seconds 00', () => {
    expect(minuteText(new Date(2026, 2, 1, 9, 5, 59))).toBe('2026-03-01 09:05:00')
  })

  it.each([
    [new Date(2026, 2, 1, 9, 15, 42), 'LY-20260301-01', '2026-03-03 09:15:00'],
    [new Date(2026, 11, 31, 23, 59, 1), 'LY-20261231-01', '2027-01-02 23:59:00'],
    [new Date(2028, 1, 28, 8, 0), 'LY-20280228-01', '2028-03-01 08:00:00'],
  ])('a sample taken at %s is batch %s, kept until %s', (now, batch, until) => {
    expect(samplePresets(now)).toEqual({ batch_no: batch, keep_until: until })
  })
})

describe('certificate states', () => {
  const today = '2026-04-10'
  it.each([
    ['2026-04-09', 'expired'],
    ['2025-12-31', 'expired'],
    ['2026-04-10', 'expiring'],
    ['2026-06-09', 'expiring'], // in 60 days
    ['2026-06-10', 'valid'], // in 61 days
    ['', 'none'],
    [null, 'none'],
    ['长期有效', 'none'],
  ])('%j on %s', (expire, state) => {
    expect(licenceState(expire, today)).toBe(state)
  })

  it('counts days across a month end and a leap day', () => {
    expect(licenceState('2028-04-29', '2028-02-29')).toBe('expiring') // 60 days
    expect(licenceState('2028-04-30', '2028-02-29')).toBe('valid')
  })
})

describe('figures', () => {
  it('are "—" until the list arrived, and 0 for a count the server left null', () => {
    expect(visitFigures({})).toEqual({
      total: '—',
      visits: '—',
      notices: '—',
      pending: '—',
      avgScore: '—',
      surveys: '—',
    })
    expect(
      visitFigures({
        stats: { total: 0, visits: null, notices: null, pending: null },
        satisfaction: { avg_score: 92.6, count: 3 },
      }),
    ).toEqual({ total: 0, visits: 0, notices: 0, pending: 0, avgScore: 93, surveys: 3 })
  })

  it('the participation rate has one decimal, "0.0" when nobody is expected', () => {
    expect(activityFigures({ total: 2, upcoming: 1, expected: 3, actual: 2 }).rate).toBe('66.7')
    expect(activityFigures({ total: 1, upcoming: 1, expected: 0, actual: 0 }).rate).toBe('0.0')
    expect(activityFigures(undefined).rate).toBe('—')
  })

  it('the survey average of the loaded rows is rounded, 0 without rows', () => {
    expect(averageScore([{ score: 59 }, { score: 60 }])).toBe(60)
    expect(averageScore([{ score: 90 }, { score: 91 }, { score: 91 }])).toBe(91)
    expect(averageScore([])).toBe(0)
  })

  it("counts the day's flows by their date", () => {
    const flows = [
      { created_at: '2026-04-10 00:00:00' },
      { created_at: '2026-04-10 23:59:59' },
      { created_at: '2026-04-09 23:59:59' },
      { created_at: '2026-04-11 00:00:00' },
    ]
    expect(flowsOfDay(flows, '2026-04-10')).toBe(2)
    expect(supplyFigures({ stats: { total: 4, warning: null, value: 0 }, flows }, '2026-04-10')).toEqual({
      total: 4,
      warning: 0,
      value: 0,
      today: 2,
    })
  })
})

describe('activity pages', () => {
  it('ask the server for one page with the filters', async () => {
    const answer = { list: [{ id: 1 }], total: 120, page: 3, page_size: 50 }
    get.mockResolvedValue(answer)
    const params = { q: '园艺', status: '待开始', page: 3, page_size: 50 }
    expect(await activitiesApi.list(params)).toEqual(answer)
    expect(get).toHaveBeenLastCalledWith('/activities', params)
  })
})
