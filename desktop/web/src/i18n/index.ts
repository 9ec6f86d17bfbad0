// The text catalogues: English is built in (it is the fallback), German and
// Polish are separate chunks loaded on first use.
import { createI18n, useI18n } from 'vue-i18n'
import en from '@i18n/locales/en.json'

export type MessageSchema = typeof en

// The English catalogue is the schema of every catalogue.
declare module 'vue-i18n' {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type
  export interface DefineLocaleMessage extends MessageSchema {}
}

type Paths<T> = { [K in keyof T & string]: T[K] extends string ? K : `${K}.${Paths<T[K]>}` }[keyof T & string]

// Every dotted key of the catalogue: a key that is not there does not type-check.
export type CatalogueKey = Paths<MessageSchema>
export const LANGUAGES = ['en', 'de', 'pl'] as const
export type Language = (typeof LANGUAGES)[number]

// The application's own scheme keeps no cookies in the web view, so the last
// language lives in local storage.
export const LANGUAGE_STORAGE_KEY = 'qnly-lang'

const loaders: Record<Exclude<Language, 'en'>, () => Promise<{ default: unknown }>> = {
  de: () => import('@i18n/locales/de.json'),
  pl: () => import('@i18n/locales/pl.json'),
}

export const i18n = createI18n<[MessageSchema], Language, false>({
  legacy: false,
  locale: 'en',
  fallbackLocale: 'en',
  messages: { en } as Record<Language, MessageSchema>,
  missingWarn: false,
  fallbackWarn: false,
})

const loaded = new Set<Language>(['en'])

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (LANGUAGES as readonly string[]).includes(value)
}

// The part of a language tag before its region; "C", "C.UTF-8" and other POSIX
// names match nothing rather than throwing as Intl.Locale would.
export function primaryLanguage(tag: string | undefined | null): string {
  if (!tag) return ''
  return tag.split(/[-_.@]/)[0]!.toLowerCase()
}

export function bestMatch(tags: readonly string[]): Language | undefined {
  for (const tag of tags) {
    const lang = primaryLanguage(tag)
    if (isLanguage(lang)) return lang
  }
  return undefined
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage
  } catch {
    return undefined
  }
}

export function rememberedLanguage(): Language | undefined {
  const value = storage()?.getItem(LANGUAGE_STORAGE_KEY)
  return isLanguage(value) ? value : undefined
}

export function browserLanguages(
  nav: { languages?: readonly string[]; language?: string } | undefined = globalThis.navigator,
): string[] {
  if (!nav) return []
  const list = nav.languages && nav.languages.length > 0 ? [...nav.languages] : []
  if (nav.language) list.push(nav.language)
  return list
}

// The browser's primary language when it is one the frame switches to on its own.
export function browserPrimaryLanguage(nav?: {
  languages?: readonly string[]
  language?: string
}): Language | undefined {
  const first = browserLanguages(nav)[0]
  const lang = primaryLanguage(first)
  return lang === 'en' || lang === 'pl' ? lang : undefined
}

export function initialLanguage(): Language {
  return rememberedLanguage() ?? bestMatch(browserLanguages()) ?? 'en'
}

async function load(lang: Language): Promise<void> {
  if (loaded.has(lang)) return
  try {
    const module = await loaders[lang as Exclude<Language, 'en'>]()
    i18n.global.setLocaleMessage(lang, module.default as MessageSchema)
    loaded.add(lang)
  } catch (e) {
    console.error(`the ${lang} catalogue did not load`, e)
  }
}

export function currentLanguage(): Language {
  return i18n.global.locale.value
}

// Loads the catalogue, makes it current and remembers it for the next start.
export async function setLanguage(lang: Language): Promise<void> {
  await load(lang)
  i18n.global.locale.value = lang
  globalThis.document?.documentElement?.setAttribute('lang', lang)
  try {
    storage()?.setItem(LANGUAGE_STORAGE_KEY, lang)
  } catch {
    // Storage refused (private mode): the choice lasts for this run only.
  }
}

// A key built at run time (register names by module kind, problem codes,
// descriptor options): looked up as it comes.
export type Translate = (key: string, values?: Record<string, unknown>) => string
// A key written in the code: checked against the catalogue.
export type TranslateKey = (key: CatalogueKey, values?: Record<string, unknown>) => string

// The pages' texts: `t` for keys written in the code, `text` for keys built at
// run time; vue-i18n's own `t` takes any text, so pages never use it directly.
export function useTexts() {
  const { t, locale } = useI18n()
  const text: Translate = (key, values) => t(key, values ?? {})
  return { t: text as TranslateKey, text, locale }
}

// Current language, then English, then the key itself.
export const translate: Translate = (key, values) => i18n.global.t(key, values ?? {})

// Whether the current catalogue itself holds the key (no fallback).
export function exists(key: string): boolean {
  return i18n.global.te(key, currentLanguage())
}
