import { createRouter, createWebHashHistory, type RouteComponent, type RouteRecordRaw } from 'vue-router'
import { authStore } from '@/auth/store'
import { pages } from './pages'
import { toastWarning } from '@/ui/toast'

declare module 'vue-router' {
  interface RouteMeta {
    public?: boolean
    menu?: string
    title?: string
  }
}

export const APP_NAME = '桐荫里 Hearthwell'

// Every page module is its own chunk, loaded when its route is first visited.
const pageModules = import.meta.glob<RouteComponent>('../views/*/index.vue')
const placeholder = () => import('@/layout/PagePlaceholder.vue')

function pageComponent(name: string): () => Promise<RouteComponent> {
  return pageModules[`../views/${name}/index.vue`] ?? placeholder
}

export const routes: RouteRecordRaw[] = [
  { path: '/login', name: 'login', component: pageComponent('login'), meta: { public: true, title: '登录' } },
  {
    path: '/',
    component: () => import('@/layout/AppLayout.vue'),
    redirect: '/dashboard',
    children: pages.map((p) => ({
      path: p.path,
      name: p.name,
      component: pageComponent(p.name),
      meta: { menu: p.menu, title: p.title },
    })),
  },
  { path: '/:pathMatch(.*)*', redirect: '/dashboard' },
]

export const router = createRouter({ history: createWebHashHistory(), routes })

router.beforeEach((to) => {
  if (to.meta.public) return authStore.token ? '/dashboard' : true
  if (!authStore.token) return '/login'
  const key = to.meta.menu
  // The start page is in every role's menus; never bounce from it, or an empty menu list
  // (a stored session without menus) would redirect to itself forever.
  if (key && to.name !== 'dashboard' && authStore.user?.role !== 'admin' && !authStore.menus.includes(key)) {
    // Say why, or the user only sees the start page come up instead of the one asked for.
    toastWarning('当前账号无权访问该页面')
    return '/dashboard'
  }
  return true
})

router.afterEach((to) => {
  document.title = `${to.meta.title || APP_NAME} · ${APP_NAME}`
})
