// The rail's request list, drawn in windows: only the rows in view (and a few
// on either side) exist in the page, placed at their offsets inside a block as
// tall as the whole list, so the scroll bar and scroll position behave as for
// the full list. The nearest scrolling ancestor (the rail's scroll area) does
// the scrolling.
//
// Keyboard: one row at a time is in the tab order (the selected request's at
// first); the arrow keys, Page Up/Down, Home and End move between rows, Enter
// or Space opens a request or opens/closes a folder, and the arrow keys left
// and right close and open a folder. Tab from a folder's row reaches its
// "add a request here" button.
import { ActionIcon, Text, Tooltip, UnstyledButton } from '@mantine/core';
import { IconPlus } from '@tabler/icons-react';
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import type { RequestDoc } from '../rpc/types';
import { moveIndex, ROW_HEIGHT, scrollToRow, visibleRange, type RailRow } from './railRows';
import { METHOD_COLOR } from './theme';
import './RequestList.css';

export function requestTag(request: RequestDoc): string {
  const protocol = (request.protocol ?? '').toLowerCase();
  return protocol && protocol !== 'http' ? protocol.toUpperCase() : request.method;
}

interface Viewport {
  top: number; // scroll position relative to the list's first row
  height: number; // visible height of the scroll area
}

// The nearest ancestor that scrolls (the rail's scroll area).
function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === 'auto' || overflowY === 'scroll') return at;
  }
  return null;
}

// Follows the scroll area's position and size, relative to the list inside it.
function useViewport(list: RefObject<HTMLElement | null>): [Viewport, () => void, RefObject<HTMLElement | null>] {
  const [viewport, setViewport] = useState<Viewport>({ top: 0, height: 800 });
  const scroller = useRef<HTMLElement | null>(null);
  const measure = useCallback(() => {
    const area = scroller.current;
    const self = list.current;
    if (!area || !self) return;
    const offset = self.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
    const next = { top: area.scrollTop - offset, height: area.clientHeight };
    setViewport((last) => (last.top === next.top && last.height === next.height ? last : next));
  }, [list]);
  useLayoutEffect(() => {
    const area = list.current ? scrollParent(list.current) : null;
    scroller.current = area;
    if (!area) return;
    measure();
    area.addEventListener('scroll', measure, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    resized?.observe(area);
    return () => {
      area.removeEventListener('scroll', measure);
      resized?.disconnect();
    };
  }, [list, measure]);
  return [viewport, measure, scroller];
}

const RequestRow = memo(function RequestRow({
  request,
  nested,
  selected,
  focusable,
  onSelect,
}: {
  request: RequestDoc;
  nested: boolean;
  selected: boolean;
  focusable: boolean;
  onSelect: (id: string) => void;
}) {
  const tag = requestTag(request);
  const color = METHOD_COLOR[tag] ?? 'indigo';
  return (
    <UnstyledButton
      className="request-row"
      data-nested={nested || undefined}
      data-selected={selected || undefined}
      aria-current={selected || undefined}
      tabIndex={focusable ? 0 : -1}
      onClick={() => onSelect(request.id)}
    >
      <span className="method-tag" style={{ color: `var(--mantine-color-${color}-${tag.length > 7 ? 5 : 7})` }}>
        {tag === 'WEBSOCKET' ? 'WS' : tag}
      </span>
      <Text size="sm" truncate>
        {request.name}
      </Text>
    </UnstyledButton>
  );
});

const FolderRow = memo(function FolderRow({
  id,
  name,
  open,
  focusable,
  onToggle,
  onAdd,
}: {
  id: string;
  name: string;
  open: boolean;
  focusable: boolean;
  onToggle: (id: string) => void;
  onAdd: (id: string) => void;
}) {
  return (
    <div className="folder-row">
      <UnstyledButton className="folder-toggle" aria-expanded={open} tabIndex={focusable ? 0 : -1} onClick={() => onToggle(id)}>
        <Text size="sm" fw={600} truncate>
          {name}
        </Text>
      </UnstyledButton>
      <Tooltip label="이 폴더에 요청 추가">
        <ActionIcon variant="subtle" color="gray" size="xs" aria-label="이 폴더에 요청 추가" tabIndex={focusable ? 0 : -1} onClick={() => onAdd(id)}>
          <IconPlus size={13} />
        </ActionIcon>
      </Tooltip>
    </div>
  );
});

export function RequestList({
  rows,
  selectedId,
  onSelect,
  onToggleFolder,
  onAddToFolder,
}: {
  rows: readonly RailRow[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  onToggleFolder: (id: string) => void;
  onAddToFolder: (id: string) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const [viewport, measure, scroller] = useViewport(list);
  const selectedIndex = selectedId === null ? -1 : rows.findIndex((r) => r.kind === 'request' && r.request.id === selectedId);
  // The row in the tab order: the one the keyboard last moved to, while it
  // still exists, else the selected request's, else the first.
  const [activeKey, setActiveKey] = useState<string | null>(null);
  const keyIndex = activeKey === null ? -1 : rows.findIndex((r) => r.key === activeKey);
  const active = keyIndex >= 0 ? keyIndex : selectedIndex >= 0 ? selectedIndex : 0;
  const focusNext = useRef(false);
  const toggle = useCallback(
    (id: string) => {
      setActiveKey(`f:${id}`);
      onToggleFolder(id);
    },
    [onToggleFolder],
  );

  const reveal = useCallback(
    (index: number) => {
      const area = scroller.current;
      if (!area) return;
      const to = scrollToRow(index, viewport.top, viewport.height);
      if (to !== null) {
        // The first row brings the list's heading back into view with it.
        area.scrollTop = index === 0 ? 0 : area.scrollTop + to - viewport.top;
        measure();
      }
    },
    [scroller, viewport, measure],
  );

  // A newly selected request (added, duplicated, opened from elsewhere) is
  // scrolled into view; the keyboard's row then follows the selection.
  useEffect(() => {
    if (selectedIndex < 0) return;
    setActiveKey(null);
    reveal(selectedIndex);
    // Only a change of selection moves the view, not every scroll.
  }, [selectedId, selectedIndex >= 0]);

  // Focus follows the keyboard once the row it moved to is drawn.
  useEffect(() => {
    if (!focusNext.current) return;
    focusNext.current = false;
    list.current?.querySelector<HTMLElement>(`[data-row="${active}"] [tabindex="0"]`)?.focus();
  });

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const row = rows[active];
    if (row?.kind === 'folder' && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
      if (row.open === (event.key === 'ArrowLeft')) toggle(row.folder.id);
      event.preventDefault();
      return;
    }
    const page = Math.floor(viewport.height / ROW_HEIGHT);
    const next = moveIndex(event.key, active, rows.length, page);
    if (next === null) return;
    event.preventDefault();
    setActiveKey(rows[next].key);
    focusNext.current = true;
    reveal(next);
  };

  const { start, end } = visibleRange(rows.length, viewport.top, viewport.height);
  const drawn: number[] = [];
  // The tab stop is drawn even when scrolled away, so Tab always finds it.
  if (active < start && active < rows.length) drawn.push(active);
  for (let i = start; i < end; i++) drawn.push(i);
  if (active >= end && active < rows.length) drawn.push(active);

  return (
    <div
      ref={list}
      className="request-list"
      role="list"
      aria-label="요청 목록"
      style={{ height: rows.length * ROW_HEIGHT }}
      onKeyDown={onKeyDown}
    >
      {drawn.map((index) => {
        const row = rows[index];
        return (
          <div
            key={row.key}
            role="listitem"
            aria-setsize={rows.length}
            aria-posinset={index + 1}
            data-row={index}
            className="request-list-item"
            style={{ top: index * ROW_HEIGHT }}
          >
            {row.kind === 'folder' ? (
              <FolderRow
                id={row.folder.id}
                name={row.folder.name}
                open={row.open}
                focusable={index === active}
                onToggle={toggle}
                onAdd={onAddToFolder}
              />
            ) : (
              <RequestRow
                request={row.request}
                nested={row.nested}
                selected={row.request.id === selectedId}
                focusable={index === active}
                onSelect={onSelect}
              />
            )}
          </div>
        );
      })}
    </div>
  );
}
