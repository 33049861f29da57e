import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { h, isVNode, render, type VNode } from 'vue'

const notify = vi.fn()
const close = vi.fn()
vi.mock('element-plus', () => ({
  ElNotification: (opts: unknown) => {
    notify(opts)
    return { close }
  },
  ElButton: (props: { onClick: () => void }, { slots }: { slots: { default: () => string } }) =>
    h('button', { onClick: props.onClick }, slots.default()),
}))
vi.mock('element-plus/es/components/notification/style/css', () => ({}))
vi.mock('element-plus/es/components/button/style/css', () => ({}))

// Importing the module is what main.ts does: it starts listening.
await import('@/desktop/downloads')

interface Notice {
  type: string
  title: string
  message: string | VNode
}

// The notice the last event raised, its message drawn into a detached element.
async function lastNotice(): Promise<{ opts: Notice; el: HTMLElement }> {
  await vi.waitFor(() => expect(notify).toHaveBeenCalled())
  const opts = notify.mock.calls.at(-1)![0] as Notice
  const el = document.createElement('div')
  if (isVNode(opts.message)) render(opts.message, el)
  else el.textContent = opts.message
  return { opts, el }
}

const openDataDir = vi.fn(() => Promise.resolve())

beforeEach(() => {
  notify.mockReset()
  close.mockReset()
  openDataDir.mockClear()
  window.hearthwell = { OpenDataDir: openDataDir }
})

afterEach(() => {
  delete window.hearthwell
})

function download(detail: unknown): void {
  window.dispatchEvent(new CustomEvent('hearthwell-download', { detail }))
}

describe('the window download notice', () => {
  it('says where the file went and opens its folder through the bridge', async () => {
    download({
      ok: true,
      name: 'hearthwell-elders.csv',
      folder: '/home/u/下载',
      shown: '下载/hearthwell-elders.csv',
      error: '',
    })
    const { opts, el } = await lastNotice()
    expect(opts.type).toBe('success')
    expect(el.textContent).toContain('已保存到 下载/hearthwell-elders.csv')
    const button = el.querySelector('button')!
    expect(button.textContent).toBe('打开所在文件夹')
    button.click()
    expect(openDataDir).toHaveBeenCalledWith('/home/u/下载')
    expect(close).toHaveBeenCalled()
  })

  it('shows a failure with its reason, as text', async () => {
    download({ ok: false, name: '<b>x</b>.csv', folder: '', shown: '', error: '没有可以保存文件的文件夹' })
    const { opts, el } = await lastNotice()
    expect(opts.type).toBe('error')
    expect(el.textContent).toBe('<b>x</b>.csv：没有可以保存文件的文件夹')
    expect(el.querySelector('b')).toBeNull()
  })

  it('offers no folder button outside the window', async () => {
    delete window.hearthwell
    download({ ok: true, name: 'a.csv', folder: '/tmp', shown: '/tmp/a.csv', error: '' })
    const { el } = await lastNotice()
    expect(el.textContent).toContain('已保存到 /tmp/a.csv')
    expect(el.querySelector('button')).toBeNull()
  })

  it('ignores events without a detail object', async () => {
    for (const detail of [null, 'x', 5]) download(detail)
    await new Promise((r) => setTimeout(r, 20))
    expect(notify).not.toHaveBeenCalled()
  })
})
