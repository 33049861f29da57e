import { describe, expect, it } from 'vitest'
import {
  doneRate,
  isPlanDue,
  itemsText,
  mayConfirm,
  maySupplement,
  planItemNames,
  reviewBody,
  supplementStart,
  type CareItem,
} from '@/api/care'

const today = '2026-03-15'

describe('care plans', () => {
  it('counts the item names the page shows', () => {
    expect(planItemNames('协助进食、翻身拍背，口腔护理,皮肤护理;夜间巡视；协助如厕')).toHaveLength(6)
    expect(planItemNames(' 协助进食 、、 ')).toEqual(['协助进食'])
    expect(planItemNames(null)).toEqual([])
  })

  it('names the plans due for review as the server counts them', () => {
    const cases: [string, string | null, boolean][] = [
      ['待复评', '2026-04-01', true],
      ['执行中', today, true],
      ['执行中', '2026-03-14', true],
      ['执行中', '2026-03-16', false],
      ['执行中', '', false],
      ['执行中', null, false],
      ['已归档', '2026-01-01', false], // replaced: never due
    ]
    for (const [status, next_review, due] of cases) expect(isPlanDue({ status, next_review }, today)).toBe(due)
  })

  it('sends the next review date of a review only while it lies ahead', () => {
    expect(reviewBody({ next_review: '2026-04-01' }, today)).toEqual({ next_review: '2026-04-01' })
    expect(reviewBody({ next_review: '2026-04-01 00:00:00' }, today)).toEqual({ next_review: '2026-04-01' })
    expect(reviewBody({ next_review: today }, today)).toEqual({})
    expect(reviewBody({ next_review: '2026-03-13' }, today)).toEqual({})
    expect(reviewBody({ next_review: null }, today)).toEqual({})
  })

  it('joins the ticked items in catalogue order', () => {
    const item = (id: number, item_name: string) => ({ id, item_name }) as CareItem
    const catalogue = [item(9, '翻身拍背'), item(3, '协助进食'), item(12, '口腔护理')]
    expect(itemsText(catalogue, new Set([12, 3]))).toBe('协助进食、口腔护理')
    expect(itemsText(catalogue, new Set())).toBe('')
  })
})

describe('care tasks', () => {
  it('computes the completion rate to one decimal', () => {
    expect(doneRate({ total: 3, done: 2 })).toBe('66.7')
    expect(doneRate({ total: 0, done: null })).toBe('0.0')
    expect(doneRate(undefined)).toBe('0.0')
  })

  it('offers confirmation until a task has an outcome, and a supplement for a missed one only', () => {
    const offers = (status: string) => [mayConfirm({ status }), maySupplement({ status })]
    expect(offers('待执行')).toEqual([true, false])
    expect(offers('超时')).toEqual([true, false])
    expect(offers('漏项')).toEqual([true, true])
    expect(offers('已完成')).toEqual([false, false])
    expect(offers('已补录')).toEqual([false, false])
  })

  it('starts a supplement at the planned time of the task', () => {
    expect(supplementStart({ task_date: '2026-03-14', plan_time: '2026-03-14 17:30:00' })).toBe('2026-03-14 17:30:00')
    expect(supplementStart({ task_date: '2026-03-14', plan_time: '2026-03-14 abc:00' })).toBe('2026-03-14 08:00:00')
  })
})
