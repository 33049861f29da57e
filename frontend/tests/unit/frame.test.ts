import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'

const confirmBox = vi.fn()
vi.mock('element-plus', () => ({ ElMessageBox: { confirm: (...args: unknown[]) => confirmBox(...args) } }))
const shown = vi.fn()
vi.mock('@/ui/toast', () => ({
  toastSuccess: (m: string) => shown(m),
  toastWarning: (m: string) => shown(`warning: ${m}`),
}))

const { useLoad } = await import('@/composables/useLoad')
const { useDialogSave } = await import('@/composables/useDialogSave')
const { useFormState } = await import('@/composables/useFormState')
const { confirmThen } = await import('@/ui/confirm')

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

beforeEach(() => {
  confirmBox.mockReset()
  shown.mockReset()
})

describe('useLoad', () => {
  it('keeps the answer of the latest load when an earlier one answers last', async () => {
    const first = deferred<string>()
    const second = deferred<string>()
    const answers = [first.promise, second.promise]
    const l = useLoad(() => answers.shift()!, 'none')
    const a = l.load()
    const b = l.load()
    second.resolve('new')
    await b
    expect(l.loading.value).toBe(false)
    first.resolve('old')
    expect(await a).toBe(false)
    expect(l.data.value).toBe('new')
  })

  it('keeps the data and marks the failure until a load succeeds', async () => {
    const fetch = vi.fn().mockResolvedValueOnce([1]).mockRejectedValueOnce(new Error('down')).mockResolvedValueOnce([2])
    const l = useLoad(fetch, [] as number[])
    expect(await l.load()).toBe(true)
    expect(await l.load()).toBe(false)
    expect([l.data.value, l.failed.value, l.loading.value]).toEqual([[1], true, false])
    expect(await l.load()).toBe(true)
    expect([l.data.value, l.failed.value]).toEqual([[2], false])
  })
})

describe('useDialogSave', () => {
  it('sends once while a save runs, then shows the message, closes and tells the page', async () => {
    const visible = ref(true)
    const saved = vi.fn()
    const { saving, run } = useDialogSave(visible, saved)
    const request = deferred<string>()
    const action = vi.fn(() => request.promise)
    const first = run(action)
    const second = run(action)
    expect(saving.value).toBe(true)
    await second
    expect(action).toHaveBeenCalledTimes(1)
    request.resolve('已保存')
    await first
    expect([shown.mock.calls, visible.value, saved.mock.calls.length, saving.value]).toEqual([
      [['已保存']],
      false,
      1,
      false,
    ])
  })

  it('shows a save that needs attention as a warning, and still closes', async () => {
    const visible = ref(true)
    const saved = vi.fn()
    const { run } = useDialogSave(visible, saved)
    await run(() => Promise.resolve({ warning: '已保存，触发异常预警' }))
    expect([shown.mock.calls, visible.value, saved.mock.calls.length]).toEqual([
      [['warning: 已保存，触发异常预警']],
      false,
      1,
    ])
  })

  it('stays open without a message when the request fails', async () => {
    const visible = ref(true)
    const saved = vi.fn()
    const { saving, run } = useDialogSave(visible, saved)
    await run(() => Promise.reject(new Error('refused')))
    expect([visible.value, saved.mock.calls.length, shown.mock.calls.length, saving.value]).toEqual([true, 0, 0, false])
  })
})

describe('useFormState', () => {
  it('resets every field to a fresh default, then applies the given values', () => {
    let day = '2025-01-01'
    const { form, reset } = useFormState(() => ({ name: '', date: day, tags: [] as string[] }))
    form.name = '张'
    form.tags.push('a')
    day = '2025-01-02'
    reset({ name: '李' })
    expect(form).toEqual({ name: '李', date: '2025-01-02', tags: [] })
  })
})

describe('confirmThen', () => {
  it('runs the action only after a confirmation, with a red button unless told otherwise', async () => {
    const action = vi.fn()
    confirmBox.mockRejectedValueOnce('cancel')
    expect(await confirmThen('确认删除？', action)).toBe(false)
    expect(action).not.toHaveBeenCalled()
    confirmBox.mockResolvedValueOnce('confirm')
    expect(await confirmThen('确认删除？', action)).toBe(true)
    expect(action).toHaveBeenCalledTimes(1)
    expect(confirmBox.mock.calls[1]).toEqual([
      '确认删除？',
      '删除确认',
      { type: 'warning', confirmButtonType: 'danger' },
    ])
    confirmBox.mockResolvedValueOnce('confirm')
    await confirmThen('确认退出当前账号？', action, { title: '退出登录', danger: false })
    expect(confirmBox.mock.calls[2]?.[2]).toMatchObject({ confirmButtonType: 'primary' })
  })

  it('resolves false when the confirmed action fails', async () => {
    confirmBox.mockResolvedValue('confirm')
    expect(await confirmThen('确认删除？', () => Promise.reject(new Error('refused')))).toBe(false)
  })
})
