// The ten routes; each page is loaded the first time its route is entered.
import {
  createRouter,
  createWebHistory,
  createMemoryHistory,
  type RouteRecordRaw,
  type RouterHistory,
} from 'vue-router'
import { showNotFound } from '@/shared/fatal'

export type LayoutName = 'public' | 'default'

declare module 'vue-router' {
  interface RouteMeta {
    layout?: LayoutName
  }
}

export const routes: RouteRecordRaw[] = [
  // The window opens a route shell such as "/index.html" or "/logic/index.html":
  // each stands for the route it is named after, and the address stays as opened.
  {
    path: '/',
    alias: ['/index.html', '/200.html', '/404.html'],
    name: 'index',
    component: () => import('@/pages/IndexPage.vue'),
    meta: { layout: 'public' },
  },
  {
    path: '/modules',
    alias: '/modules/index.html',
    name: 'modules',
    component: () => import('@/pages/ModulesPage.vue'),
  },
  { path: '/modules/:id', name: 'modules-id', component: () => import('@/pages/ModulesIdPage.vue') },
  {
    path: '/logic',
    alias: '/logic/index.html',
    name: 'logic',
    component: () => import('@/pages/LogicPage.vue'),
  },
  {
    path: '/logic_configs',
    alias: '/logic_configs/index.html',
    name: 'logic_configs',
    component: () => import('@/pages/LogicConfigsPage.vue'),
  },
  {
    path: '/beditor',
    alias: '/beditor/index.html',
    name: 'beditor',
    component: () => import('@/pages/BeditorPage.vue'),
  },
  {
    path: '/users',
    alias: '/users/index.html',
    name: 'users',
    component: () => import('@/pages/UsersPage.vue'),
  },
  {
    path: '/events',
    alias: '/events/index.html',
    name: 'events',
    component: () => import('@/pages/EventsPage.vue'),
  },
  { path: '/fw', alias: '/fw/index.html', name: 'fw', component: () => import('@/pages/FwPage.vue') },
  {
    path: '/settings',
    alias: '/settings/index.html',
    name: 'settings',
    component: () => import('@/pages/SettingsPage.vue'),
  },
  // Anything else is the error page's "not found".
  { path: '/:unknown(.*)*', name: 'not-found', component: { render: () => null } },
]

export function makeRouter(history: RouterHistory = createWebHistory('/')) {
  const router = createRouter({ history, routes })
  router.afterEach((to) => {
    if (to.name === 'not-found') showNotFound(to.fullPath)
  })
  return router
}

export function makeTestRouter() {
  return makeRouter(createMemoryHistory())
}
