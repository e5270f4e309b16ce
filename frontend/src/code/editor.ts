// The one wrapper around CodeMirror: the extensions every code area and the
// response body view share, so the rest of the page never imports it.
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import {
  bracketMatching,
  codeFolding,
  foldGutter,
  foldKeymap,
  HighlightStyle,
  syntaxHighlighting,
} from '@codemirror/language';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { EditorState, type Extension } from '@codemirror/state';
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  keymap,
  lineNumbers,
  placeholder as placeholderText,
} from '@codemirror/view';
import { tags } from '@lezer/highlight';

export type Language = 'json' | 'javascript' | 'text';

// Colours come from CSS variables so the light and dark schemes both work.
const highlight = HighlightStyle.define([
  { tag: tags.propertyName, color: 'var(--code-key)' },
  { tag: [tags.string, tags.special(tags.string)], color: 'var(--code-string)' },
  { tag: [tags.number, tags.bool, tags.null], color: 'var(--code-number)' },
  { tag: [tags.keyword, tags.operatorKeyword], color: 'var(--code-keyword)' },
  { tag: tags.comment, color: 'var(--code-comment)', fontStyle: 'italic' },
  { tag: [tags.function(tags.variableName), tags.function(tags.propertyName)], color: 'var(--code-function)' },
]);

const baseTheme = EditorView.theme({
  '&': { fontSize: '12.5px', backgroundColor: 'var(--code-bg)', color: 'var(--mantine-color-text)', height: '100%' },
  '.cm-scroller': { fontFamily: 'var(--mantine-font-family-monospace)', lineHeight: '1.55' },
  '.cm-gutters': {
    backgroundColor: 'var(--code-bg)',
    color: 'var(--mantine-color-dimmed)',
    border: 'none',
  },
  '&.cm-focused': { outline: '2px solid var(--mantine-color-indigo-5)', outlineOffset: '-1px' },
  '.cm-activeLine': { backgroundColor: 'var(--code-active)' },
  '.cm-placeholder': { color: 'var(--mantine-color-placeholder)' },
  '.cm-panels': { backgroundColor: 'var(--mantine-color-body)', color: 'var(--mantine-color-text)' },
  '.cm-searchMatch': { backgroundColor: 'var(--code-match)' },
});

export function language(kind: Language): Extension {
  if (kind === 'json') return json();
  if (kind === 'javascript') return javascript();
  return [];
}

export interface EditorOptions {
  label: string;
  language: Language;
  readOnly?: boolean;
  placeholder?: string;
  onChange?: (text: string) => void;
}

export function extensions(options: EditorOptions): Extension[] {
  const list: Extension[] = [
    baseTheme,
    language(options.language),
    syntaxHighlighting(highlight),
    bracketMatching(),
    search({ top: true }),
    highlightSelectionMatches(),
    drawSelection(),
    EditorView.contentAttributes.of({ 'aria-label': options.label }),
    keymap.of([...searchKeymap, ...foldKeymap, ...defaultKeymap]),
  ];
  if (options.readOnly) {
    list.push(EditorState.readOnly.of(true), lineNumbers(), codeFolding(), foldGutter());
  } else {
    list.push(
      history(),
      highlightActiveLine(),
      EditorView.lineWrapping,
      keymap.of([...historyKeymap, indentWithTab]),
    );
  }
  if (options.placeholder) list.push(placeholderText(options.placeholder));
  if (options.onChange) {
    const onChange = options.onChange;
    list.push(EditorView.updateListener.of((update) => {
      if (update.docChanged) onChange(update.state.doc.toString());
    }));
  }
  return list;
}

export { EditorState, EditorView };
