// The viewer's two colour themes, each the editor's light or dark base with the
// script language's colours on top. Classes without a colour of their own
// here (identifiers, escapes, unclosed strings, plain text) keep the base's.
import { HighlightStyle, syntaxHighlighting, type TagStyle } from '@codemirror/language'
import type { Extension } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { tags } from '@lezer/highlight'
import { libraryTag } from './qulang'

export type ThemeName = 'qlng-theme' | 'qlng-theme-dark'

interface Palette {
  dark: boolean
  base: TagStyle[]
  text: string
  comment: string
  background: string
  gutter: string
  selection: string
  activeLine: string
}

const LIGHT: Palette = {
  dark: false,
  base: [
    { tag: tags.escape, color: '#e40' },
    { tag: tags.invalid, color: '#f00' },
  ],
  text: '#18181b',
  comment: '#bbbbbb',
  background: '#fcfcfc',
  gutter: '#a1a1aa',
  selection: '#bae6fd',
  activeLine: '#f4f4f5',
}

const DARK: Palette = {
  dark: true,
  base: [
    { tag: tags.escape, color: '#fb923c' },
    { tag: tags.invalid, color: '#f87171' },
  ],
  text: '#e4e4e7',
  comment: '#52525b',
  background: '#09090b',
  gutter: '#52525b',
  selection: '#0c4a6e',
  activeLine: '#18181b',
}

function build(p: Palette): Extension {
  const chrome = EditorView.theme(
    {
      '&': { color: p.text, backgroundColor: p.background, height: '100%' },
      '.cm-content': { caretColor: p.text },
      '.cm-cursor, .cm-dropCursor': { borderLeftColor: p.text },
      '.cm-gutters': { backgroundColor: p.background, color: p.gutter, border: 'none' },
      '.cm-activeLine': { backgroundColor: p.activeLine },
      '.cm-activeLineGutter': { backgroundColor: p.activeLine },
      '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground': {
        backgroundColor: p.selection,
      },
    },
    { dark: p.dark },
  )
  // Later rules win over the base's for the same tag.
  const highlight = HighlightStyle.define([
    ...p.base,
    { tag: tags.keyword, color: '#a855f7' },
    { tag: libraryTag, color: '#0ea5e9' },
    { tag: tags.number, color: '#16a34a' },
    { tag: tags.string, color: '#CE9178' },
    { tag: tags.comment, color: p.comment, fontStyle: 'italic' },
  ])
  return [chrome, syntaxHighlighting(highlight)]
}

// Defined once, when the first viewer is created, and the same each time after.
let themes: Record<ThemeName, Extension> | undefined

export function defineThemes(): Record<ThemeName, Extension> {
  themes ??= { 'qlng-theme': build(LIGHT), 'qlng-theme-dark': build(DARK) }
  return themes
}
