import { describe, expect, it, vi } from 'vitest'
import { highlightTree } from '@lezer/highlight'
import { StringStream, syntaxTree, ensureSyntaxTree } from '@codemirror/language'
import { EditorState } from '@codemirror/state'
import { HighlightStyle } from '@codemirror/language'
import {
  CLASS_TAGS,
  KEYWORDS,
  LIBRARIES,
  nextToken,
  qulang,
  startState,
  type Mode,
  type TokenClass,
} from './qulang'

type Span = [text: string, cls: TokenClass]

// Lines through the tokenizer as the editor drives it: state carried from line
// to line, neighbouring tokens of one class joined. Answers the spans of each
// line and the state after the last.
function tokenize(lines: string[]): { spans: Span[][]; mode: Mode } {
  const state = startState()
  const spans = lines.map((line) => {
    const out: Span[] = []
    const stream = new StringStream(line, 4, 2)
    while (!stream.eol()) {
      stream.start = stream.pos
      const cls = nextToken(stream, state)
      expect(stream.pos, `no progress at ${stream.pos} in ${JSON.stringify(line)}`).toBeGreaterThan(
        stream.start,
      )
      const text = stream.current()
      const last = out.at(-1)
      if (last && last[1] === cls) last[0] += text
      else out.push([text, cls])
    }
    return out
  })
  return { spans, mode: state.mode }
}

const line = (text: string) => tokenize([text]).spans[0]

describe('the script tokenizer', () => {
  it.each<[string, Span[]]>([
    // Namespaces outside the coloured sixteen are two identifiers.
    [
      'var::x',
      [
        ['var', 'identifier'],
        ['::', null],
        ['x', 'identifier'],
      ],
    ],
    [
      'base64::',
      [
        ['base64', 'identifier'],
        ['::', null],
      ],
    ],
    [
      'crypto::sha256(a)',
      [
        ['crypto', 'identifier'],
        ['::', null],
        ['sha256', 'identifier'],
        ['(', null],
        ['a', 'identifier'],
        [')', null],
      ],
    ],
    // Block comments are not comments.
    [
      '/* x */',
      [
        ['/* ', null],
        ['x', 'identifier'],
        [' */', null],
      ],
    ],
    [
      '0x1F',
      [
        ['0', 'number'],
        ['x1F', 'identifier'],
      ],
    ],
    [
      '1.5',
      [
        ['1', 'number'],
        ['.', null],
        ['5', 'number'],
      ],
    ],
    [
      '"a\\"b"',
      [
        ['"a', 'string'],
        ['\\"', 'string.escape'],
        ['b"', 'string'],
      ],
    ],
    ['"abc', [['"abc', 'string.invalid']]],
    [
      'x = "a\\"b',
      [
        ['x', 'identifier'],
        [' = ', null],
        ['"a\\"b', 'string.invalid'],
      ],
    ],
    [
      '"a" "b',
      [
        ['"a"', 'string'],
        [' ', null],
        ['"b', 'string.invalid'],
      ],
    ],
    ['""', [['""', 'string']]],
    [
      'std::print("x") // done',
      [
        ['std::print', 'stdlib'],
        ['(', null],
        ['"x"', 'string'],
        [') ', null],
        ['// done', 'comment'],
      ],
    ],
    ['operation_mode::get', [['operation_mode::get', 'operlib']]],
    // A library prefix inside a longer word is no library name.
    [
      'mystd::x',
      [
        ['mystd', 'identifier'],
        ['::', null],
        ['x', 'identifier'],
      ],
    ],
    [
      'std::',
      [
        ['std', 'identifier'],
        ['::', null],
      ],
    ],
    [
      '$a _b fnx If',
      [
        ['$a', 'identifier'],
        [' ', null],
        ['_b', 'identifier'],
        [' ', null],
        ['fnx', 'identifier'],
        [' ', null],
        ['If', 'identifier'],
      ],
    ],
    [
      'a // "b',
      [
        ['a', 'identifier'],
        [' ', null],
        ['// "b', 'comment'],
      ],
    ],
    ['"// no comment"', [['"// no comment"', 'string']]],
  ])('%j', (text, want) => {
    expect(line(text)).toEqual(want)
  })

  it('colours exactly the fourteen keywords', () => {
    for (const word of KEYWORDS) expect(line(word)).toEqual([[word, 'keyword']])
    for (const word of ['let', 'var', 'not', 'loop', 'null', 'for', 'True', 'FN'])
      expect(line(word)).toEqual([[word, 'identifier']])
  })

  it.each(LIBRARIES)('colours %s:: names as %s', (ns, cls) => {
    expect(line(`${ns}::a_1(`)).toEqual([
      [`${ns}::a_1`, cls],
      ['(', null],
    ])
  })

  it('carries a raw string over lines, then returns to the root', () => {
    const { spans, mode } = tokenize(['x = """one', 'two "quoted" \\n', 'three""" + 1'])
    expect(spans).toEqual([
      [
        ['x', 'identifier'],
        [' = ', null],
        ['"""one', 'string'],
      ],
      [['two "quoted" \\n', 'string']],
      [
        ['three"""', 'string'],
        [' + ', null],
        ['1', 'number'],
      ],
    ])
    expect(mode).toBe('root')
  })

  it('closes a raw string at its first three quotes', () => {
    expect(tokenize(['"""a""""']).spans[0]).toEqual([
      ['"""a"""', 'string'],
      ['"', 'string.invalid'],
    ])
    expect(tokenize(['"""', '"""']).mode).toBe('root')
    expect(tokenize(['"""', '""']).mode).toBe('rawstring')
  })

  it('keeps a string open over a line that ends in a lone backslash', () => {
    const { spans, mode } = tokenize(['"a\\', 'b"c'])
    expect(spans).toEqual([
      [
        ['"a', 'string'],
        ['\\', null],
      ],
      [
        ['b"', 'string'],
        ['c', 'identifier'],
      ],
    ])
    expect(mode).toBe('root')
  })
})

describe('the editor language', () => {
  // What the editor makes of a text: each class's spans by the tag names the
  // themes colour, through the language's own token table.
  function tagged(doc: string) {
    const state = EditorState.create({ doc, extensions: qulang() })
    const tree = ensureSyntaxTree(state, state.doc.length, 10_000) ?? syntaxTree(state)
    const byTag = new Map(Object.entries(CLASS_TAGS).map(([cls, tag]) => [tag, cls]))
    const style = HighlightStyle.define(
      [...byTag].map(([tag, cls]) => ({ tag, class: cls.replace('.', '_') })),
    )
    const out: [string, string][] = []
    highlightTree(tree, style, (from, to, cls) => out.push([doc.slice(from, to), cls.replace('_', '.')]))
    return out
  }

  it('tags every class through its token table without a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const doc = 'fn f(a) { std::x(json::y, "s\\t", "open\n"""raw\nend""" 12 // c\n}'
    expect(tagged(doc)).toEqual([
      ['fn', 'keyword'],
      ['f', 'identifier'],
      ['a', 'identifier'],
      ['std::x', 'stdlib'],
      ['json::y', 'jsonlib'],
      ['"s', 'string'],
      ['\\t', 'string.escape'],
      ['"', 'string'],
      ['"open', 'string.invalid'],
      ['"""raw', 'string'],
      ['end"""', 'string'],
      ['12', 'number'],
      ['// c', 'comment'],
    ])
    expect(warn).not.toHaveBeenCalled()
    warn.mockRestore()
  })
})
