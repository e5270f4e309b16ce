// Request and response split by a divider that can be dragged or moved with
// the arrow keys: above and below, or side by side on a wide window. Each
// arrangement remembers its own share.
import { useCallback, useRef, useState, type ReactNode } from 'react';

export type SplitLayout = 'rows' | 'columns';

const KEYS: Record<SplitLayout, string> = { rows: 'corvane-split', columns: 'corvane-split-columns' };
const LAYOUT_KEY = 'corvane-layout';

function stored(layout: SplitLayout): number {
  const value = Number(localStorage.getItem(KEYS[layout]));
  return value >= 0.15 && value <= 0.85 ? value : 0.5;
}

// The arrangement the user chose last; side by side is used only where the
// window is wide enough (see Shell).
export function storedLayout(): SplitLayout {
  return localStorage.getItem(LAYOUT_KEY) === 'columns' ? 'columns' : 'rows';
}

export function storeLayout(layout: SplitLayout): void {
  localStorage.setItem(LAYOUT_KEY, layout);
}

export function Split({ first, second, layout }: { first: ReactNode; second: ReactNode; layout: SplitLayout }) {
  const [shares, setShares] = useState(() => ({ rows: stored('rows'), columns: stored('columns') }));
  const share = shares[layout];
  const box = useRef<HTMLDivElement>(null);
  const update = useCallback(
    (value: number) => {
      const clamped = Math.min(0.85, Math.max(0.15, value));
      setShares((old) => ({ ...old, [layout]: clamped }));
      localStorage.setItem(KEYS[layout], String(clamped));
    },
    [layout],
  );
  const columns = layout === 'columns';
  const onPointerDown = (event: React.PointerEvent) => {
    const element = box.current;
    if (!element) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    const rect = element.getBoundingClientRect();
    const move = (e: PointerEvent) =>
      update(columns ? (e.clientX - rect.left) / rect.width : (e.clientY - rect.top) / rect.height);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const tracks = `${share}fr 6px ${1 - share}fr`;
  return (
    <div
      className={`split split-${layout}`}
      ref={box}
      style={columns ? { gridTemplateColumns: tracks } : { gridTemplateRows: tracks }}
    >
      <div className="split-pane">{first}</div>
      <div
        className="split-divider"
        role="separator"
        aria-orientation={columns ? 'vertical' : 'horizontal'}
        aria-label="요청과 응답 사이 크기 조절"
        aria-valuenow={Math.round(share * 100)}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onKeyDown={(event) => {
          if (event.key === (columns ? 'ArrowLeft' : 'ArrowUp')) update(share - 0.05);
          if (event.key === (columns ? 'ArrowRight' : 'ArrowDown')) update(share + 0.05);
        }}
      />
      <div className="split-pane">{second}</div>
    </div>
  );
}
