// The ten routes; each page is loaded the first time its route is entered.
import { createRouter, createWebHistory, createMemoryHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import { showNotFound } from '@/shared/fatal'

export type LayoutName = 'public' | 'default'

declare module 'vue-router' {
  interface RouteMeta {
    layout?: LayoutName
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'index', component: () => import('@/pages/IndexPage.vue'), meta: { layout: 'public' } },
  { path: '/modules', name: 'modules', component: () => import('@/pages/ModulesPage.vue') },
  { path: '/modules/:id', name: 'modules-id', component: () => import('@/pages/ModulesIdPage.vue') },
  { path: '/logic', name: 'logic', component: () => import('@/pages/LogicPage.vue') },
  { path: '/logic_configs', name: 'logic_configs', component: () => import('@/pages/LogicConfigsPage.vue') },
  { path: '/beditor', name: 'beditor', component: () => import('@/pages/BeditorPage.vue') },
  { path: '/users', name: 'users', component: () => import('@/pages/UsersPage.vue') },
  { path: '/events', name: 'events', component: () => import('@/pages/EventsPage.vue') },
  { path: '/fw', name: 'fw', component: () => import('@/pages/FwPage.vue') },
  { path: '/settings', name: 'settings', component: () => import('@/pages/SettingsPage.vue') },
  // Anything else is the error page's "not found".
  { path: '/:unknown(.*)*', name: 'not-found', component: { render: () => null } },
]

export function makeRouter(history: RouterHistory = createWebHistory('/')) {
  const router = createRouter({ history, routes })
  // The window opens a route shell such as "/index.html" or "/logic/index.html":
  // it stands for the route it is named after.
  router.beforeEach((to) => {
    const shell = /^(.*?)\/?(?:index|200|404)\.html$/.exec(to.path)
    if (shell) return { path: shell[1] || '/', query: to.query, hash: to.hash, replace: true }
  })
  router.afterEach((to) => {
    if (to.name === 'not-found') showNotFound(to.fullPath)
  })
  return router
}

export function makeTestRouter() {
  return makeRouter(createMemoryHistory())
}

