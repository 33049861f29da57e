// The side menu: groups and items in display order (the API's menu order is its own).
import type { Component } from 'vue'
import {
  Basketball,
  Box,
  ChatDotRound,
  DataLine,
  Document,
  FirstAidKit,
  Food,
  House,
  InfoFilled,
  List,
  Memo,
  Money,
  OfficeBuilding,
  PieChart,
  Setting,
  User,
  UserFilled,
  Warning,
} from '@element-plus/icons-vue'
import type { MenuKey } from '@/auth/roles'

export interface MenuItem {
  key: MenuKey
  label: string
  route: string
  icon: Component
}

export interface MenuGroup {
  label: string
  items: readonly MenuItem[]
}

export const menuGroups: readonly MenuGroup[] = [
  { label: '照护总览', items: [{ key: 'home', label: '工作台', route: '/dashboard', icon: House }] },
  {
    label: '长者与照护',
    items: [
      { key: 'elder', label: '长者档案', route: '/elders', icon: User },
      { key: 'bed', label: '床位与楼层', route: '/beds', icon: OfficeBuilding },
      { key: 'careplan', label: '照护计划', route: '/care-plans', icon: Document },
      { key: 'carelog', label: '护理执行记录', route: '/care-logs', icon: List },
    ],
  },
  {
    label: '医疗与生活',
    items: [
      { key: 'med', label: '医嘱与用药', route: '/meds', icon: FirstAidKit },
      { key: 'vital', label: '体征与健康', route: '/vitals', icon: DataLine },
      { key: 'meal', label: '膳食管理', route: '/meals', icon: Food },
      { key: 'activity', label: '康复与活动', route: '/activities', icon: Basketball },
    ],
  },
  {
    label: '家属与安全',
    items: [
      { key: 'family', label: '家属与探访', route: '/family', icon: ChatDotRound },
      { key: 'incident', label: '安全与事件', route: '/incidents', icon: Warning },
      { key: 'staff', label: '员工与排班', route: '/staff', icon: UserFilled },
    ],
  },
  {
    label: '运营与结算',
    items: [
      { key: 'fee', label: '收费与结算', route: '/finance', icon: Money },
      { key: 'supply', label: '物资与耗材', route: '/supplies', icon: Box },
      { key: 'report', label: '统计报表', route: '/reports', icon: PieChart },
    ],
  },
  {
    label: '数据与系统',
    items: [
      { key: 'setting', label: '系统设置', route: '/settings', icon: Setting },
      { key: 'log', label: '操作日志', route: '/logs', icon: Memo },
      { key: 'about', label: '关于我们', route: '/about', icon: InfoFilled },
    ],
  },
]

/** The groups a user sees: only the items among its menu keys (all for admin), no empty group. */
export function visibleGroups(role: string | undefined, menus: readonly string[]): MenuGroup[] {
  const all = role === 'admin'
  return menuGroups
    .map((g) => ({ label: g.label, items: g.items.filter((i) => all || menus.includes(i.key)) }))
    .filter((g) => g.items.length > 0)
}
