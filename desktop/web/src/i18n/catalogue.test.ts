import { beforeEach, describe, expect, it } from 'vitest'
import en from '@i18n/locales/en.json'
import de from '@i18n/locales/de.json'
import pl from '@i18n/locales/pl.json'
import {
  bestMatch,
  browserPrimaryLanguage,
  exists,
  i18n,
  primaryLanguage,
  setLanguage,
  translate,
  type TranslateKey,
} from '.'

type Tree = { [k: string]: string | Tree }

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k
    if (typeof v === 'string') out.set(key, v)
    else for (const [kk, vv] of flatten(v, key)) out.set(kk, vv)
  }
  return out
}

const catalogues = { en: flatten(en), de: flatten(de), pl: flatten(pl) }
const ONLY_ENGLISH = 'beditor.def.config.conditions.active.empty'

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!).sort()
}

describe('catalogues', () => {
  it('hold the expected number of keys', () => {
    expect([catalogues.en.size, catalogues.de.size, catalogues.pl.size]).toEqual([915, 914, 914])
  })

  it.each(['de', 'pl'] as const)('%s holds every English key but the one English-only key', (lang) => {
    const expected = [...catalogues.en.keys()].filter((k) => k !== ONLY_ENGLISH)
    expect([...catalogues[lang].keys()].sort()).toEqual(expected.sort())
  })

  it.each(['de', 'pl'] as const)('%s uses the placeholders of English', (lang) => {
    for (const [key, text] of catalogues[lang]) {
      const want = placeholders(catalogues.en.get(key)!)
      let got = placeholders(text)
      // The Polish validation messages also show the entered value.
      if (lang === 'pl' && key.startsWith('logic.block_props.validation.'))
        got = got.filter((p) => p !== 'value')
      expect(got, key).toEqual(want)
    }
  })

  it('quote the texts the frame and the helpers rely on', () => {
    const e = catalogues.en
    expect(e.get('connection_lost.title')).toBe('Connection lost')
    expect(e.get('connection_lost.details')).toBe('Reconnecting, please wait...')
    expect(e.get('error_page.back')).toBe('Back to home')
    expect(e.get('rest.status.401')).toBe('Unauthorized')
    expect(e.get('rest.9.-10')).toBe('Protocol error')
    expect(e.get('hardware.ext_4.register_169')).toBe('Sensor #20, bus B - value')
    expect(e.get('hardware.ext_4.config_20')).toBe('Sensor #01 - bus A')
    expect(e.get('hardware.ext_3.config_27')).toBe('Input #8 - operation mode')
  })

  it.each(['en', 'de', 'pl'] as const)(
    'every %s text renders as plain text with its placeholders',
    async (lang) => {
      await setLanguage(lang)
      for (const [key, text] of catalogues[lang]) {
        const values = Object.fromEntries(placeholders(text).map((p) => [p, `<${p}>`]))
        const want = text.replace(/\{(\w+)\}/g, (_, p: string) => `<${p}>`)
        expect(translate(key, values), key).toBe(want)
      }
    },
  )
})

describe('typed keys', () => {
  it('refuse a key the catalogue does not hold when type-checked', () => {
    // Only compiled, never run: vue-tsc fails if any of these stop being errors.
    const unused = (t: TranslateKey) => {
      // @ts-expect-error a misspelt key
      void t('login.welcom')
      // @ts-expect-error a group of texts, not a text
      void t('login.btn')
      // @ts-expect-error a key built at run time goes through text()
      void t(`rest.status.${String(401)}`)
      void t('login.btn.local')
    }
    expect(typeof unused).toBe('function')
  })
})

describe('lookup', () => {
  beforeEach(async () => {
    await setLanguage('en')
  })

  it('falls back from the current language to English to the key', async () => {
    await setLanguage('de')
    expect(translate('navigation.settings')).toBe('Einstellungen')
    expect(translate(ONLY_ENGLISH)).toBe('Select the option to display its values')
    expect(translate('rest.5.3')).toBe('rest.5.3')
  })

  it('exists consults only the current catalogue', async () => {
    await setLanguage('pl')
    expect(exists('navigation.settings')).toBe(true)
    expect(exists(ONLY_ENGLISH)).toBe(false)
    await setLanguage('en')
    expect(exists(ONLY_ENGLISH)).toBe(true)
  })

  it('fills placeholders and leaves a missing one empty', () => {
    expect(translate('cloud_telemetry.errors.error_code', { code: 42 })).toBe('Error Code 42')
    expect(translate('cloud_telemetry.errors.error_code')).toBe('Error Code ')
    expect(
      translate('logic.block_props.validation.gte', { value: 1, compareValue: 5, compareConfig: 'x' }),
    ).toBe('The value must be greater than or equal to 5')
  })

  it('switching remembers the language in local storage', async () => {
    const saved = new Map<string, string>()
    const fake = {
      getItem: (k: string) => saved.get(k) ?? null,
      setItem: (k: string, v: string) => void saved.set(k, v),
    }
    Object.defineProperty(globalThis, 'localStorage', { value: fake, configurable: true })
    try {
      await setLanguage('pl')
      expect(saved.get('qnly-lang')).toBe('pl')
      expect(i18n.global.locale.value).toBe('pl')
    } finally {
      delete (globalThis as { localStorage?: unknown }).localStorage
    }
  })
})

describe('language matching', () => {
  it.each([
    ['en-GB', 'en'],
    ['pl-PL', 'pl'],
    ['de', 'de'],
    ['C', 'c'],
    ['C.UTF-8', 'c'],
    ['pl_PL.UTF-8', 'pl'],
    ['', ''],
  ])('the primary language of %j is %j', (tag, want) => {
    expect(primaryLanguage(tag)).toBe(want)
  })

  it.each([
    [['C'], undefined],
    [['fr-FR', 'de-AT'], 'de'],
    [['en-US'], 'en'],
    [[], undefined],
  ])('the best match of %j is %j', (tags, want) => {
    expect(bestMatch(tags)).toBe(want)
  })

  it.each([
    [{ languages: ['de-DE'] }, undefined],
    [{ languages: ['en-GB', 'de'] }, 'en'],
    [{ language: 'pl-PL' }, 'pl'],
    [{ language: 'C' }, undefined],
  ])('the browser language the layouts switch to, from %j, is %j', (nav, want) => {
    expect(browserPrimaryLanguage(nav)).toBe(want)
  })
})
