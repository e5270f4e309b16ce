// The rail's request list as flat rows of one height, so that only the rows in
// view need to exist in the page: a workspace of thousands of requests then
// costs the page a few dozen elements instead of thousands.
import type { Folder, RequestDoc } from '../rpc/types';

// Height in pixels of every row, folder or request (RequestList.css sets it).
export const ROW_HEIGHT = 30;

export type RailRow =
  | { kind: 'folder'; key: string; folder: Folder; open: boolean }
  | { kind: 'request'; key: string; request: RequestDoc; nested: boolean };

export function matchesSearch(request: RequestDoc, search: string): boolean {
  const needle = search.trim().toLowerCase();
  return !needle || `${request.name} ${request.url}`.toLowerCase().includes(needle);
}

// Folders in workspace order (flat, not nested), each followed by its
// matching requests unless the user closed it; then the matching requests
// without a folder, or whose folder no longer exists. Requests keep the
// workspace's order within each group.
export function railRows(
  requests: readonly RequestDoc[],
  folders: readonly Folder[],
  search: string,
  closed: ReadonlySet<string>,
): RailRow[] {
  const byFolder = new Map<string, RequestDoc[]>(folders.map((f) => [f.id, []]));
  const loose: RequestDoc[] = [];
  for (const request of requests) {
    if (!matchesSearch(request, search)) continue;
    const group = request.folderId ? byFolder.get(request.folderId) : undefined;
    (group ?? loose).push(request);
  }
  const rows: RailRow[] = [];
  for (const folder of folders) {
    const open = !closed.has(folder.id);
    rows.push({ kind: 'folder', key: `f:${folder.id}`, folder, open });
    if (!open) continue;
    for (const request of byFolder.get(folder.id) ?? []) rows.push({ kind: 'request', key: request.id, request, nested: true });
  }
  for (const request of loose) rows.push({ kind: 'request', key: request.id, request, nested: false });
  return rows;
}

// The rows to draw: those overlapping the visible part of the list plus
// `overscan` rows on either side, as a half-open index range. `top` is the
// scroll position relative to the list's first row (negative while the list
// starts below the top of the view).
export function visibleRange(
  count: number,
  top: number,
  height: number,
  overscan = 8,
  rowHeight = ROW_HEIGHT,
): { start: number; end: number } {
  if (count <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, top) / rowHeight);
  const last = Math.ceil(Math.max(0, top + Math.max(0, height)) / rowHeight);
  return { start: Math.max(0, Math.min(count, first - overscan)), end: Math.min(count, last + overscan) };
}

// The scroll position (relative to the list's first row) that brings row
// `index` fully into view with the least movement, or null when it already is.
export function scrollToRow(index: number, top: number, height: number, rowHeight = ROW_HEIGHT): number | null {
  const rowTop = index * rowHeight;
  if (rowTop < top) return rowTop;
  if (rowTop + rowHeight > top + height) return rowTop + rowHeight - height;
  return null;
}

// Where the keyboard moves from row `index` in a list of `count` rows showing
// `page` rows at once; null for keys the list does not handle.
export function moveIndex(key: string, index: number, count: number, page: number): number | null {
  if (count <= 0) return null;
  const step = Math.max(1, page - 1);
  const at = Math.min(Math.max(index, 0), count - 1);
  switch (key) {
    case 'ArrowDown':
      return Math.min(count - 1, at + 1);
    case 'ArrowUp':
      return Math.max(0, at - 1);
    case 'PageDown':
      return Math.min(count - 1, at + step);
    case 'PageUp':
      return Math.max(0, at - step);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
