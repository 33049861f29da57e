import { describe, expect, it } from 'vitest'
import { PHONE_PATTERN, idCardError } from '@/utils/validate'

describe('idCardError', () => {
  // The check character of 11010519491231002 is X, of 33010619460512002 it is 0.
  it.each([
    ['11010519491231002X', ''],
    ['11010519491231002x', ''],
    ['  330106194605120020 ', ''],
    ['330106194605120027', '身份证号格式或校验位不正确'],
    ['11010519491231002Y', '身份证号格式或校验位不正确'],
    ['1101051949123100XX', '身份证号格式或校验位不正确'],
    ['3301061946051200２0', '身份证号格式或校验位不正确'],
    ['33010619460512002', '身份证号应为 18 位'],
    ['3301061946051200261', '身份证号应为 18 位'],
    ['', '身份证号应为 18 位'],
  ])('%j → %j', (value, error) => {
    expect(idCardError(value)).toBe(error)
  })
})

describe('phone numbers', () => {
  it.each([
    ['13905719988', true],
    ['1390571998', false],
    ['23905719988', false],
    ['139057199881', false],
    ['1390571998a', false],
  ])('%s → %s', (phone, ok) => {
    expect(PHONE_PATTERN.test(phone)).toBe(ok)
  })
})
