import { describe, expect, it } from 'vitest'
import { narrowedList } from '@/desktop/fonts'

const THEME = `'HW Signs', 'Microsoft YaHei', 'PingFang SC', 'Segoe UI', 'Noto Sans CJK SC', 'WenQuanYi Micro Hei', system-ui, sans-serif`
const own = new Set(['hw signs'])
const machine = (...names: string[]) => new Set(names.map((n) => n.toLowerCase()))

describe('a font list narrowed to the machine', () => {
  it.each([
    // Only the missing system faces go; order, generics and the page's own faces stay.
    [machine('WenQuanYi Micro Hei', 'DejaVu Sans'), `'HW Signs', 'WenQuanYi Micro Hei', system-ui, sans-serif`],
    [
      machine('Noto Sans CJK SC', 'WenQuanYi Micro Hei'),
      `'HW Signs', 'Noto Sans CJK SC', 'WenQuanYi Micro Hei', system-ui, sans-serif`,
    ],
    [machine('microsoft yahei'), `'HW Signs', 'Microsoft YaHei', system-ui, sans-serif`], // names match in any case
    // No face of the list on the machine: the list stays whole rather than fall to the default face.
    [machine('DejaVu Sans'), THEME],
    [machine(), THEME],
  ])('on a machine with %j', (installed, narrowed) => expect(narrowedList(THEME, installed, own)).toBe(narrowed))

  it('reads double-quoted and bare names as the computed style gives them', () => {
    const computed = ` "HW Signs", Consolas, "DejaVu Sans Mono", monospace`
    expect(narrowedList(computed, machine('DejaVu Sans Mono'), own)).toBe(`"HW Signs", "DejaVu Sans Mono", monospace`)
  })
})
