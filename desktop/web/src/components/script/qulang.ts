// Highlighting of the script language: a line-by-line tokenizer whose state
// (root, inside a string, inside a raw string) carries from one line to the
// next. At each position the first rule that matches wins.
import { LanguageSupport, StreamLanguage, type StringStream } from '@codemirror/language'
import { Tag, tags } from '@lezer/highlight'

export const LANGUAGE_ID = 'qulang'

export const KEYWORDS: readonly string[] = [
  'fn',
  'if',
  'else',
  'return',
  'while',
  'or',
  'and',
  'break',
  'true',
  'false',
  'xor',
  'shl',
  'shr',
  'extern',
]
const keywordSet = new Set(KEYWORDS)

// The library namespaces whose members are coloured, with their classes; any
// other "a::b" is two identifiers and plain "::".
export const LIBRARIES: readonly (readonly [namespace: string, cls: string])[] = [
  ['std', 'stdlib'],
  ['math', 'mathlib'],
  ['str', 'strlib'],
  ['time', 'timelib'],
  ['http', 'httplib'],
  ['input', 'inputlib'],
  ['output', 'outputlib'],
  ['callback', 'callbacklib'],
  ['config', 'configlib'],
  ['state', 'statelib'],
  ['array', 'arraylib'],
  ['json', 'jsonlib'],
  ['map', 'maplib'],
  ['register', 'registerlib'],
  ['schedule', 'schedulelib'],
  ['operation_mode', 'operlib'],
]

export type Mode = 'root' | 'string' | 'rawstring'
export interface QulangState {
  mode: Mode
}

// Classes as the tokenizer names them ("string.invalid"); null is plain text.
export type TokenClass = string | null

const libraryRules = LIBRARIES.map(([ns, cls]) => [new RegExp(`^${ns}::\\w+`), cls] as const)
const LINE_COMMENT = /^\/\/.*/
const RAW_QUOTES = /^"""/
// A string that does not close on its line.
const UNCLOSED = /^"(?:[^"\\]|\\.)*$/
const DIGITS = /^\d+/
const WORD = /^[A-Za-z_$][A-Za-z0-9_$]*/
const STRING_RUN = /^[^\\"]+/
const ESCAPE = /^\\./
// Raw string content up to (not into) the closing three quotes.
const RAW_RUN = /^(?:[^"]|"(?!""))+/

function root(stream: StringStream, state: QulangState): TokenClass {
  for (const [re, cls] of libraryRules) if (stream.match(re)) return cls
  if (stream.match(LINE_COMMENT)) return 'comment'
  if (stream.match(RAW_QUOTES)) {
    state.mode = 'rawstring'
    return 'string'
  }
  if (stream.match(UNCLOSED)) return 'string.invalid'
  if (stream.eat('"')) {
    state.mode = 'string'
    return 'string'
  }
  if (stream.match(DIGITS)) return 'number'
  const word = stream.match(WORD)
  if (word) return keywordSet.has((word as RegExpMatchArray)[0]) ? 'keyword' : 'identifier'
  if (!stream.eatSpace()) stream.next()
  return null
}

function inString(stream: StringStream, state: QulangState): TokenClass {
  if (stream.match(STRING_RUN)) return 'string'
  if (stream.match(ESCAPE)) return 'string.escape'
  if (stream.eat('"')) {
    state.mode = 'root'
    return 'string'
  }
  // A lone backslash at the end of a line matches nothing.
  stream.next()
  return null
}

function inRawString(stream: StringStream, state: QulangState): TokenClass {
  if (stream.match(RAW_QUOTES)) {
    state.mode = 'root'
    return 'string'
  }
  stream.match(RAW_RUN)
  return 'string'
}

export function startState(): QulangState {
  return { mode: 'root' }
}

// One token from the stream's position, in the tokenizer's own class names.
export function nextToken(stream: StringStream, state: QulangState): TokenClass {
  switch (state.mode) {
    case 'string':
      return inString(stream, state)
    case 'rawstring':
      return inRawString(stream, state)
    default:
      return root(stream, state)
  }
}

// The editor splits token names at dots into tag and modifiers, so a class
// is handed over with its dots as dashes and looked up in the token table.
const editorName = (cls: string) => cls.replace(/\./g, '-')

// All sixteen library classes share one parent tag, which the themes colour.
export const libraryTag = Tag.define('qlngLibrary', tags.namespace)

export const CLASS_TAGS: Readonly<Record<string, Tag>> = {
  keyword: tags.keyword,
  identifier: tags.variableName,
  number: tags.number,
  string: tags.string,
  comment: tags.comment,
  'string.escape': tags.escape,
  'string.invalid': tags.invalid,
  ...Object.fromEntries(LIBRARIES.map(([, cls]) => [cls, Tag.define(cls, libraryTag)])),
}

const tokenTable = Object.fromEntries(Object.entries(CLASS_TAGS).map(([cls, tag]) => [editorName(cls), tag]))

export const qulangLanguage = StreamLanguage.define<QulangState>({
  name: LANGUAGE_ID,
  startState,
  copyState: (s) => ({ mode: s.mode }),
  token(stream, state) {
    const cls = nextToken(stream, state)
    return cls === null ? null : editorName(cls)
  },
  tokenTable,
})

export function qulang() {
  return new LanguageSupport(qulangLanguage)
}
