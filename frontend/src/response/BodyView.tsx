// The read-only body view: CodeMirror lays out only the visible lines, so a
// 10 MiB body scrolls smoothly; JSON folds; Ctrl/⌘+F searches.
import { openSearchPanel } from '@codemirror/search';
import { ActionIcon, SegmentedControl, Tooltip } from '@mantine/core';
import { IconSearch } from '@tabler/icons-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { EditorState, EditorView, extensions } from '../code/editor';
import { prettyJson } from '../json/pretty';

export type BodyMode = 'pretty' | 'raw';

export function BodyView({ body }: { body: string }) {
  const [mode, setMode] = useState<BodyMode>('pretty');
  const pretty = useMemo(() => prettyJson(body), [body]);
  const shown = mode === 'pretty' && pretty !== null ? pretty : body;
  const isJson = pretty !== null;
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);

  useEffect(() => {
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: shown,
        extensions: extensions({ label: '응답 본문', language: isJson && mode === 'pretty' ? 'json' : 'text', readOnly: true }),
      }),
    });
    view.current = editor;
    return () => editor.destroy();
  }, [shown, isJson, mode]);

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
