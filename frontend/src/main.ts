import { createApp } from 'vue'
import ElementPlus from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import * as icons from '@element-plus/icons-vue'
import 'element-plus/dist/index.css'
import './styles/theme.css'
import './styles/page.css'
import App from './App.vue'
import { router } from './router'
import { setApiBase } from './api/client'
import { loadStoredSession } from './auth/store'
import { getBridge } from './bridge'
import './desktop/downloads'

async function start(): Promise<void> {
  // In the desktop window the API lives on another origin, which only the host knows.
  const bridge = getBridge()
  if (typeof bridge?.GetApiBase === 'function') {
    try {
      setApiBase(await bridge.GetApiBase())
    } catch {
      console.warn('获取本地接口地址失败，使用同源 /api')
    }
  }
  loadStoredSession()

  const app = createApp(App)
  app.use(ElementPlus, { locale: zhCn })
  for (const [name, component] of Object.entries(icons)) app.component(name, component)
  app.use(router)
  app.mount('#app')
}

void start()
