import { describe, expect, it } from 'vitest';
import type { Folder, RequestDoc } from '../rpc/types';
import { moveIndex, railRows, scrollToRow, visibleRange } from './railRows';

const request = (id: string, name: string, folderId: string | null = null, url = `https://api.example.com/${id}`) =>
  ({ id, name, folderId, method: 'GET', url }) as RequestDoc;

const folders: Folder[] = [
  { id: 'fa', name: 'Accounts' },
  { id: 'fb', name: 'Billing', parentId: 'fa' },
];
const requests = [
  request('r1', 'List users', 'fa'),
  request('r2', 'Loose one'),
  request('r3', 'Invoice', 'fb', 'https://pay.example.com/INVOICES'),
  request('r4', 'Create user', 'fa'),
  request('r5', 'Orphan', 'gone'),
];

// Rows as short labels: "F:<folder>" for a folder (with "-" when closed),
// "<id>" for a request, indented with ">" when it sits in a folder.
const labels = (search: string, closed: string[] = []) =>
  railRows(requests, folders, search, new Set(closed)).map((row) =>
    row.kind === 'folder' ? `F:${row.folder.id}${row.open ? '' : '-'}` : `${row.nested ? '>' : ''}${row.request.id}`,
  );

describe('railRows', () => {
  it.each([
    ['no search: folders flat in workspace order, then loose and orphaned requests', '', [], ['F:fa', '>r1', '>r4', 'F:fb', '>r3', 'r2', 'r5']],
    ['search matches name or URL, ignoring case; empty folders stay', 'invoices', [], ['F:fa', 'F:fb', '>r3']],
    ['search text with surrounding spaces', '  USER ', [], ['F:fa', '>r1', '>r4', 'F:fb']],
    ['search spanning name and URL', 'one https', [], ['F:fa', 'F:fb', 'r2']],
    ['a closed folder hides only its own requests', '', ['fa'], ['F:fa-', 'F:fb', '>r3', 'r2', 'r5']],
  ])('%s', (_name, search, closed, expected) => {
    expect(labels(search, closed)).toEqual(expected);
  });

  it('keys stay unique and stable across searches, so rows keep their elements', () => {
    const all = railRows(requests, folders, '', new Set());
    expect(new Set(all.map((r) => r.key)).size).toBe(all.length);
    const some = railRows(requests, folders, 'user', new Set());
    for (const row of some) expect(all.some((r) => r.key === row.key)).toBe(true);
  });
});

describe('visibleRange', () => {
  it.each([
    // count, top, height, overscan -> start, end
    [1000, 0, 300, 0, 0, 10],
    [1000, 0, 300, 8, 0, 18],
    [1000, 15000, 300, 8, 492, 518], // mid-list
    [1000, 29700, 300, 8, 982, 1000], // at the end
    [1000, 14995, 300, 0, 499, 510], // a partly visible row on both edges
    [1000, -120, 300, 0, 0, 6], // the list starts below the top of the view
    [5, 0, 800, 8, 0, 5], // fewer rows than fit
    [0, 0, 800, 8, 0, 0],
  ])('%i rows at %i (height %i, overscan %i) draw [%i, %i)', (count, top, height, overscan, start, end) => {
    expect(visibleRange(count, top, height, overscan)).toEqual({ start, end });
  });

  it('a 1000-request list draws a few dozen rows wherever it is scrolled', () => {
    for (let top = 0; top < 30000; top += 997) {
      const { start, end } = visibleRange(1000, top, 900);
      expect(end - start).toBeLessThanOrEqual(Math.ceil(900 / 30) + 1 + 16);
    }
  });
});

describe('scrollToRow', () => {
  it.each([
    ['row in view', 5, 0, 300, null],
    ['row above the view', 2, 300, 300, 60],
    ['row below the view', 20, 0, 300, 330],
    ['row cut at the bottom edge', 9, 0, 290, 10],
  ])('%s', (_name, index, top, height, expected) => {
    expect(scrollToRow(index, top, height)).toBe(expected);
  });
});

describe('moveIndex', () => {
  it.each([
    ['ArrowDown', 3, 4],
    ['ArrowDown', 9, 9],
    ['ArrowUp', 0, 0],
    ['ArrowUp', 3, 2],
    ['PageDown', 0, 4],
    ['PageDown', 8, 9],
    ['PageUp', 3, 0],
    ['Home', 7, 0],
    ['End', 2, 9],
    ['Tab', 2, null],
  ])('%s from %i in 10 rows, 5 per page -> %s', (key, from, to) => {
    expect(moveIndex(key, from, 10, 5)).toBe(to);
  });

  it('an empty list handles no key; a stale index is clamped first', () => {
    expect(moveIndex('ArrowDown', 0, 0, 5)).toBeNull();
    expect(moveIndex('ArrowUp', 40, 10, 5)).toBe(8);
  });
});
