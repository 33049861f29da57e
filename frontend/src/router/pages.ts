// The pages of the layout, in menu-key order. A page is built by adding
// src/views/<name>/index.vue; until then its route shows the placeholder.
import type { MenuKey } from '@/auth/roles'

export interface PageDef {
  path: string
  name: string
  menu: MenuKey
  title: string
}

export const pages: readonly PageDef[] = [
  { path: 'dashboard', name: 'dashboard', menu: 'home', title: '工作台' },
  { path: 'elders', name: 'elders', menu: 'elder', title: '长者档案管理' },
  { path: 'beds', name: 'beds', menu: 'bed', title: '床位与楼层' },
  { path: 'care-plans', name: 'care-plans', menu: 'careplan', title: '照护计划' },
  { path: 'care-logs', name: 'care-logs', menu: 'carelog', title: '护理执行记录' },
  { path: 'meds', name: 'meds', menu: 'med', title: '医嘱与用药' },
  { path: 'vitals', name: 'vitals', menu: 'vital', title: '体征与健康' },
  { path: 'meals', name: 'meals', menu: 'meal', title: '膳食管理' },
  { path: 'activities', name: 'activities', menu: 'activity', title: '康复与活动' },
  { path: 'family', name: 'family', menu: 'family', title: '家属与探访' },
  { path: 'incidents', name: 'incidents', menu: 'incident', title: '安全与事件' },
  { path: 'staff', name: 'staff', menu: 'staff', title: '员工与排班' },
  { path: 'finance', name: 'finance', menu: 'fee', title: '收费与结算' },
  { path: 'supplies', name: 'supplies', menu: 'supply', title: '物资与耗材' },
  { path: 'reports', name: 'reports', menu: 'report', title: '统计报表' },
  { path: 'settings', name: 'settings', menu: 'setting', title: '系统设置' },
  { path: 'logs', name: 'logs', menu: 'log', title: '操作日志' },
  { path: 'about', name: 'about', menu: 'about', title: '关于我们' },
]
