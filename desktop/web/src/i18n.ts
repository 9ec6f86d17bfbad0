import { createI18n } from 'vue-i18n'

export const i18n = createI18n({
  legacy: false,
  locale: 'en',
  fallbackLocale: 'en',
  messages: {
    en: {
      start: {
        title: 'Quenoly Studio',
        check: 'Check the backend',
        answer: 'Production build: {value}',
        failed: 'The backend answered with an error',
      },
    },
  },
})
