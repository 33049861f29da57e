// The checks a form can make before sending, with the messages shown beside the field. The
// server checks the same and its message stays the last word; these only save a round trip.
import type { FormItemRule } from 'element-plus'
import { todayText } from './format'

const ID_WEIGHTS = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]
const ID_CHECK = '10X98765432'

/**
 * What is wrong with an 18-character identity number, '' when nothing is: 17 digits and a check
 * character (a digit or X, x accepted) that fits them, after trimming. The server's rule.
 */
export function idCardError(value: string): string {
  const v = value.trim()
  if (v.length !== 18) return '身份证号应为 18 位'
  if (!/^\d{17}[\dXx]$/.test(v)) return '身份证号格式或校验位不正确'
  const sum = ID_WEIGHTS.reduce((s, w, i) => s + w * Number(v[i]), 0)
  return v[17]!.toUpperCase() === ID_CHECK[sum % 11] ? '' : '身份证号格式或校验位不正确'
}

/** A mobile number: 11 digits starting with 1. */
export const PHONE_PATTERN = /^1\d{10}$/
export const PHONE_MESSAGE = '请输入 11 位手机号'

type Trigger = 'blur' | 'change'

function check(test: (value: string) => string, trigger: Trigger): FormItemRule {
  return {
    trigger,
    validator: (_rule, value: unknown, callback: (error?: Error) => void) => {
      const message = test(typeof value === 'string' ? value : value == null ? '' : String(value))
      callback(message ? new Error(message) : undefined)
    },
  }
}

/** The rules of a form's fields, for the `rules` of an el-form. */
export const rule = {
  /** Required; a text of blanks counts as empty. */
  required: (message: string, trigger: Trigger = 'blur'): FormItemRule => ({
    required: true,
    whitespace: true,
    message,
    trigger,
  }),
  idCard: (): FormItemRule => check((v) => (v.trim() ? idCardError(v) : ''), 'blur'),
  phone: (): FormItemRule => check((v) => (v.trim() && !PHONE_PATTERN.test(v.trim()) ? PHONE_MESSAGE : ''), 'blur'),
  /** A date ("YYYY-MM-DD") that is not after today. */
  notFuture: (message: string): FormItemRule => check((v) => (v && v > todayText() ? message : ''), 'change'),
  /** A date not before the one `earliest` gives (when both are set). */
  notBefore: (earliest: () => string | undefined, message: string): FormItemRule =>
    check((v) => {
      const from = earliest()
      return v && from && v < from ? message : ''
    }, 'change'),
}

/** For a date picker's `disabled-date`: the days after today. */
export function afterToday(date: Date): boolean {
  return todayText(date) > todayText()
}
