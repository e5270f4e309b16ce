// An editable code area bound to a text value. Edits from outside replace the
// document; edits inside report the whole text.
import { useEffect, useRef } from 'react';
import { EditorState, EditorView, extensions, type Language } from './editor';

export interface CodeAreaProps {
  label: string;
  value: string;
  onChange: (text: string) => void;
  language?: Language;
  placeholder?: string;
  minHeight?: number;
  // A long text scrolls inside the area instead of growing the page.
  maxHeight?: number;
}

export function CodeArea({ label, value, onChange, language = 'text', placeholder, minHeight = 120, maxHeight }: CodeAreaProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef(onChange);
  latest.current = onChange;
  // Set while a value from outside is written in, so it is not echoed back as an edit.
  const applying = useRef(false);

  useEffect(() => {
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: extensions({ label, language, placeholder, onChange: (text) => applying.current || latest.current(text) }),
      }),
    });
    view.current = editor;
    return () => editor.destroy();
    // The editor is built once per label and language; value changes are applied below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [label, language, placeholder]);

  useEffect(() => {
    const editor = view.current;
    if (editor && editor.state.doc.toString() !== value) {
      applying.current = true;
      try {
        editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: value } });
      } finally {
        applying.current = false;
      }
    }
  }, [value]);

  return <div className="code-area" ref={host} style={{ minHeight, maxHeight, overflow: maxHeight ? 'auto' : undefined }} />;
}
