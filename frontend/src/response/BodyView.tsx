// The read-only body view: CodeMirror lays out only the visible lines, so a
// 10 MiB body scrolls smoothly; JSON folds; Ctrl/⌘+F searches.
//
// JSON is re-indented on the main thread in slices of a few tens of
// milliseconds: the first screen is formatted at once and shown while the
// rest is formatted between frames; the whole document then replaces it
// without moving the scroll position. (A worker was measured and refused:
// handing Chromium a 10 MB string through postMessage costs three times
// parsing it, on the main thread.)
import { openSearchPanel } from '@codemirror/search';
import { Compartment, Text } from '@codemirror/state';
import { ActionIcon, Loader, SegmentedControl, Tooltip } from '@mantine/core';
import { IconSearch } from '@tabler/icons-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { EditorState, EditorView, extensions, language, type Language } from '../code/editor';
import { PrettyFormatter } from '../json/pretty';

export type BodyMode = 'pretty' | 'raw';

// Lines formatted before the first paint: more than a tall window shows, and
// well under a millisecond.
export const PREVIEW_LINES = 400;
// Main-thread time one slice of formatting may take before it yields.
const SLICE_MS = 24;
const STEP_LINES = 500;

// Runs `work` in a later task, ahead of timers (no 4 ms clamp); returns a canceller.
function later(work: () => void): () => void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => work();
  channel.port2.postMessage(null);
  return () => {
    channel.port1.onmessage = null;
  };
}

interface Start {
  formatter: PrettyFormatter;
  // The first screen; null when the body is not JSON already there.
  doc: Text | null;
  complete: boolean;
}

// The whole pretty document of one body; `doc` null when it is not JSON.
interface Full {
  body: string;
  doc: Text | null;
}

// Formats the rest of the body in slices, each turned into editor lines.
function useFullPretty(body: string, start: Start): Full | null {
  const [full, setFull] = useState<Full | null>(null);
  useEffect(() => {
    const { formatter } = start;
    if (start.complete || !start.doc) return;
    let doc = start.doc;
    let cancel = () => {};
    const slice = () => {
      const began = performance.now();
      while (formatter.state === 'running' && performance.now() - began < SLICE_MS) {
        const lines = formatter.step(STEP_LINES);
        if (lines.length > 0) doc = doc.append(Text.of(['', ...lines]));
      }
      if (formatter.state === 'running') cancel = later(slice);
      else setFull({ body, doc: formatter.state === 'done' ? doc : null });
    };
    // Formatting starts after the first screen was painted.
    const frame = requestAnimationFrame(() => (cancel = later(slice)));
    return () => {
      cancelAnimationFrame(frame);
      cancel();
    };
  }, [body, start]);
  return full && full.body === body ? full : null;
}

export function BodyView({ body }: { body: string }) {
  const [mode, setMode] = useState<BodyMode>('pretty');
  const start = useMemo((): Start => {
    const formatter = new PrettyFormatter(body);
    const lines = formatter.step(PREVIEW_LINES);
    const doc = formatter.state === 'invalid' ? null : lines.length > 0 ? Text.of(lines) : Text.empty;
    return { formatter, doc, complete: formatter.state === 'done' };
  }, [body]);
  const full = useFullPretty(body, start);
  const isJson = start.doc !== null && !(full && full.doc === null);
  const pending = isJson && !start.complete && !full;

  // The body as sent, split into lines once and only when it is shown.
  const raw = useMemo(() => ({ body, doc: null as Text | null }), [body]);
  const shown = useMemo((): { doc: Text; language: Language } => {
    if (mode === 'pretty' && isJson) {
      return { doc: full?.doc ?? start.doc!, language: 'json' };
    }
    raw.doc ??= Text.of(raw.body.split(/\r\n?|\n/));
    return { doc: raw.doc, language: 'text' };
  }, [mode, isJson, full, start, raw]);

  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const languageSlot = useRef(new Compartment());

  // The editor starts with the document already in it, and without a
  // language: creating it empty and inserting the first screen would lay the
  // view out twice, and the syntax tree of the first screen (tens of
  // milliseconds while the parser's code is still cold) is built a task after
  // the text is on screen.
  const held = useRef<{ doc: Text; language: Language } | null>(null);
  const latest = useRef(shown);
  latest.current = shown;
  useEffect(() => {
    const first = latest.current;
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: first.doc,
        extensions: [
          extensions({ label: '응답 본문', language: 'text', readOnly: true }),
          languageSlot.current.of([]),
        ],
      }),
    });
    view.current = editor;
    held.current = { doc: first.doc, language: 'text' };
    return () => {
      editor.destroy();
      view.current = null;
      held.current = null;
    };
  }, []);

  // A new document replaces the old in one change, so a preview that turns
  // into the whole document keeps the scroll position. A parser is added in
  // a later task; plain text drops it at once, so raw text is never parsed.
  useEffect(() => {
    const editor = view.current;
    const now = held.current;
    if (!editor || !now) return;
    const docChanged = now.doc !== shown.doc;
    const dropParser = shown.language === 'text' && now.language !== 'text';
    if (docChanged || dropParser) {
      editor.dispatch({
        changes: docChanged ? { from: 0, to: editor.state.doc.length, insert: shown.doc } : undefined,
        effects: dropParser ? languageSlot.current.reconfigure([]) : undefined,
      });
      now.doc = shown.doc;
      if (dropParser) now.language = 'text';
    }
    if (now.language === shown.language) return;
    return later(() => {
      editor.dispatch({ effects: languageSlot.current.reconfigure(language(shown.language)) });
      now.language = shown.language;
    });
  }, [shown]);

  return (
    <div className="body-view">
      <div className="body-tools">
        {isJson && (
          <SegmentedControl
            size="xs"
            value={mode}
            onChange={(value) => setMode(value as BodyMode)}
            data={[
              { value: 'pretty', label: 'Pretty' },
              { value: 'raw', label: 'Raw' },
            ]}
            aria-label="본문 표시 방식"
          />
        )}
        {pending && mode === 'pretty' && <Loader size={12} aria-label="본문 정리 중" />}
        <Tooltip label="본문에서 찾기 (Ctrl / ⌘ + F)">
          <ActionIcon
            variant="subtle"
            color="gray"
            size="sm"
            aria-label="본문에서 찾기"
            onClick={() => view.current && openSearchPanel(view.current)}
          >
            <IconSearch size={14} />
          </ActionIcon>
        </Tooltip>
      </div>
      <div className="body-code" ref={host} />
    </div>
  );
}
