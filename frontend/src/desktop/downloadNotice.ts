// The notice of a finished download in the desktop window (see downloads.ts). Loaded with the first
// download, so the first screen does not carry its widgets.
import 'element-plus/es/components/notification/style/css'
import 'element-plus/es/components/button/style/css'
import { ElButton, ElNotification } from 'element-plus'
import { h } from 'vue'
import { getBridge } from '@/bridge'
import type { DownloadDetail } from './downloads'

/** Shows where a download went, with a way to its folder, or why it failed. */
export function showDownload(d: DownloadDetail): void {
  if (!d.ok) {
    ElNotification({
      type: 'error',
      title: '下载失败',
      message: d.name ? `${d.name}：${d.error}` : d.error,
      duration: 0,
    })
    return
  }
  const bridge = getBridge()
  const canOpen = typeof bridge?.OpenDataDir === 'function' && d.folder !== ''
  const notice = ElNotification({
    type: 'success',
    title: '下载完成',
    message: h('div', [
      h('div', { style: 'word-break: break-all' }, `已保存到 ${d.shown}`),
      canOpen
        ? h(
            ElButton,
            {
              link: true,
              type: 'primary',
              onClick: () => {
                Promise.resolve(bridge?.OpenDataDir?.(d.folder)).catch(() => undefined)
                notice.close()
              },
            },
            () => '打开所在文件夹',
          )
        : null,
    ]),
    duration: 10000,
  })
}
