import { describe, expect, it } from 'vitest'
import {
  formatDate,
  formatDateTime,
  formatMoney,
  formatPercent,
  formatTime,
  statusType,
  yuanToFen,
} from '@/utils/format'

describe('formatMoney', () => {
  it.each([
    [123456, '¥1,234.56'],
    [5, '¥0.05'],
    ['', '¥0.00'],
    [null, '¥0.00'],
    [undefined, '¥0.00'],
    [0, '¥0.00'],
    ['123456', '¥1,234.56'],
    [100, '¥1.00'],
    [123456789012, '¥1,234,567,890.12'],
    [-250, '¥-2.50'],
    ['abc', '¥0.00'],
  ])('%j → %s', (fen, text) => {
    expect(formatMoney(fen)).toBe(text)
  })
})

describe('yuanToFen', () => {
  it.each([
    [12.345, 1235],
    [1.005, 101],
    ['1.005', 101],
    ['abc', 0],
    ['', 0],
    [null, 0],
    [undefined, 0],
    [0, 0],
    [1234.56, 123456],
    ['1234.56', 123456],
    [' 12.3 ', 1230],
    [0.1 + 0.2, 30],
    [2.675, 268],
    [12.344, 1234],
    [-1.005, -101],
    [1e-7, 0],
  ])('%j → %d', (yuan, fen) => {
    expect(yuanToFen(yuan)).toBe(fen)
  })
})

describe('time texts', () => {
  const t = '2024-05-06 07:08:09'
  it.each([
    [formatDate, t, '2024-05-06'],
    [formatTime, t, '07:08'],
    [formatDateTime, t, '2024-05-06 07:08'],
    [formatDate, '', ''],
    [formatTime, null, ''],
    [formatDateTime, undefined, ''],
  ])('%o(%j) → %j', (fn, input, out) => {
    expect(fn(input)).toBe(out)
  })
})

describe('formatPercent', () => {
  it.each([
    [12.345, '12.3%'],
    [12.35, '12.4%'],
    [0, '0.0%'],
    [100, '100.0%'],
    ['', '0.0%'],
  ])('%j → %s', (n, text) => {
    expect(formatPercent(n)).toBe(text)
  })
})

describe('statusType', () => {
  it.each([
    ['在住', 'success'],
    ['已登记', 'success'],
    ['待执行', 'warning'],
    ['维修', 'warning'],
    ['超时', 'danger'],
    ['低于安全库存', 'danger'],
    ['已补录', 'info'],
    ['空置', 'info'],
    ['不存在的状态', 'info'],
    ['', 'info'],
    [null, 'info'],
  ])('%j → %s', (status, type) => {
    expect(statusType(status)).toBe(type)
  })
})
