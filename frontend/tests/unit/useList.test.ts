import { beforeEach, describe, expect, it, vi } from 'vitest'
import { useList, listParams } from '@/composables/useList'

// Stands for a list call of an api module, such as eldersApi.list.
const get = vi.fn()

describe('listParams', () => {
  it('drops empty, null, undefined and "全部" filters and keeps the rest', () => {
    expect(
      listParams({
        page: 1,
        page_size: 20,
        status: '全部',
        q: '',
        floor: null,
        level: undefined,
        room: '101',
        n: 0,
        f: false,
      }),
    ).toEqual({ page: 1, page_size: 20, room: '101', n: 0, f: false })
  })
})

describe('useList', () => {
  beforeEach(() => {
    get.mockReset()
  })

  it('starts at page 1 of 20 rows, and a default may override the paging', () => {
    expect(useList(get).query).toEqual({ page: 1, page_size: 20 })
    expect(useList(get, { page_size: 50, status: '全部' }).query).toEqual({ page: 1, page_size: 50, status: '全部' })
  })

  it('sends no parameter for a filter left at "全部" or empty', async () => {
    get.mockResolvedValue({ list: [], total: 0 })
    const l = useList(get, { status: '全部', q: '' })
    await l.load()
    expect(get).toHaveBeenCalledWith({ page: 1, page_size: 20 })
    l.query.status = '在住'
    l.query.q = '张'
    await l.load()
    expect(get).toHaveBeenLastCalledWith({ page: 1, page_size: 20, status: '在住', q: '张' })
  })

  it('takes list, total and the whole object as extra from a paged answer', async () => {
    const answer = { list: [{ id: 1 }, { id: 2 }], total: 42, stats: { a: 1 } }
    get.mockResolvedValue(answer)
    const l = useList(get)
    await l.load()
    expect(l.rows.value).toEqual(answer.list)
    expect(l.total.value).toBe(42)
    expect(l.extra.value).toEqual(answer)
    expect(l.loading.value).toBe(false)
  })

  it('counts the rows when total is missing or 0, and takes a bare list as the rows', async () => {
    const l = useList(get)
    get.mockResolvedValue({ list: [{ id: 1 }], total: 0 })
    await l.load()
    expect(l.total.value).toBe(1)
    get.mockResolvedValue({ stats: {} })
    await l.load()
    expect(l.rows.value).toEqual([])
    expect(l.total.value).toBe(0)
    get.mockResolvedValue([{ id: 7 }, { id: 8 }, { id: 9 }])
    await l.load()
    expect(l.rows.value).toHaveLength(3)
    expect(l.total.value).toBe(3)
    expect(l.extra.value).toEqual({})
  })

  it('clears loading after a failure and keeps the rows it had', async () => {
    const l = useList(get)
    get.mockResolvedValue({ list: [{ id: 1 }], total: 1 })
    await l.load()
    get.mockRejectedValue(new Error('boom'))
    const pending = l.load()
    expect(l.loading.value).toBe(true)
    await pending
    expect(l.loading.value).toBe(false)
    expect(l.rows.value).toEqual([{ id: 1 }])
  })

  it('search goes back to page 1', async () => {
    get.mockResolvedValue([])
    const l = useList(get)
    l.query.page = 4
    await l.search()
    expect(get).toHaveBeenLastCalledWith({ page: 1, page_size: 20 })
  })

  it('reset restores the defaults, keeps other keys, and goes back to page 1', async () => {
    get.mockResolvedValue([])
    const l = useList(get, { status: '全部', q: '', tags: [] as string[] })
    l.query.status = '请假'
    l.query.q = '李'
    ;(l.query.tags as string[]).push('a')
    ;(l.query as Record<string, unknown>).date = '2024-05-01'
    l.query.page = 3
    l.query.page_size = 50
    await l.reset()
    expect(l.query).toEqual({ page: 1, page_size: 50, status: '全部', q: '', tags: [], date: '2024-05-01' })
    expect(get).toHaveBeenLastCalledWith({ page: 1, page_size: 50, tags: [], date: '2024-05-01' })
  })
})

describe('useList state for the table', () => {
  beforeEach(() => {
    get.mockReset()
  })

  it('marks a failed load until one succeeds, and counts an answer as loaded', async () => {
    const l = useList(get)
    expect([l.loaded.value, l.failed.value]).toEqual([false, false])
    get.mockRejectedValueOnce(new Error('down'))
    await l.load()
    expect([l.loaded.value, l.failed.value]).toEqual([false, true])
    get.mockResolvedValueOnce({ list: [], total: 0 })
    await l.load()
    expect([l.loaded.value, l.failed.value]).toEqual([true, false])
  })

  it.each([
    [{}, false],
    [{ q: '   ' }, false],
    [{ page: 3, page_size: 100 }, false],
    [{ q: '张' }, true],
    [{ status: '在住' }, true],
  ])('after loading with %j the rows count as filtered: %s', async (change, filtered) => {
    get.mockResolvedValue({ list: [], total: 0 })
    const l = useList(get, { q: '', status: '全部', page_size: 50 })
    Object.assign(l.query, change)
    await l.load()
    expect(l.filtered.value).toBe(filtered)
  })

  it('keeps the answer of the latest load when an earlier one answers last', async () => {
    let answerFirst: (v: unknown) => void = () => undefined
    get
      .mockReturnValueOnce(new Promise((ok) => (answerFirst = ok)))
      .mockResolvedValueOnce({ list: [{ id: 2 }], total: 1 })
    const l = useList(get)
    const first = l.load()
    await l.load()
    answerFirst({ list: [{ id: 1 }], total: 1 })
    await first
    expect(l.rows.value).toEqual([{ id: 2 }])
  })
})
