import { createApp } from 'vue'
import { provideGlobalConfig } from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
// The kit's base variables come before the theme, which overrides them; each component's own
// style arrives with the chunk that uses it (see vite.config.ts).
import 'element-plus/theme-chalk/base.css'
import './styles/theme.css'
import App from './App.vue'
import { router } from './router'
import { setApiBase } from './api/client'
import { loadStoredSession } from './auth/store'
import { getBridge } from './bridge'
import './desktop/downloads'
import { narrowFontLists } from './desktop/fonts'

async function start(): Promise<void> {
  // In the desktop window the API lives on another origin, which only the host knows.
  const bridge = getBridge()
  narrowFontLists(bridge?.FontFamilies)
  if (typeof bridge?.GetApiBase === 'function') {
    try {
      setApiBase(await bridge.GetApiBase())
    } catch {
      console.warn('获取本地接口地址失败，使用同源 /api')
    }
  }
  loadStoredSession()

  const app = createApp(App)
  // zh-cn for every widget, also those opened from script (message boxes, toasts).
  provideGlobalConfig({ locale: zhCn }, app, true)
  app.use(router)
  // The first page is mounted once its chunk is in: mounting empties #app, and until then the
  // login screen's frame from index.html stays on screen instead of a blank window.
  await router.isReady().catch(() => undefined)
  app.mount('#app')
}

void start()
