// Request above, response below, split by a divider that can be dragged or
// moved with the arrow keys; the share is remembered.
import { useCallback, useRef, useState, type ReactNode } from 'react';

const KEY = 'corvane-split';

function stored(): number {
  const value = Number(localStorage.getItem(KEY));
  return value >= 0.15 && value <= 0.85 ? value : 0.5;
}

export function Split({ top, bottom }: { top: ReactNode; bottom: ReactNode }) {
  const [share, setShare] = useState(stored);
  const box = useRef<HTMLDivElement>(null);
  const update = useCallback((value: number) => {
    const clamped = Math.min(0.85, Math.max(0.15, value));
    setShare(clamped);
    localStorage.setItem(KEY, String(clamped));
  }, []);
  const onPointerDown = (event: React.PointerEvent) => {
    const element = box.current;
    if (!element) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    const rect = element.getBoundingClientRect();
    const move = (e: PointerEvent) => update((e.clientY - rect.top) / rect.height);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <div className="split" ref={box} style={{ gridTemplateRows: `${share}fr 6px ${1 - share}fr` }}>
      <div className="split-pane">{top}</div>
      <div
        className="split-divider"
        role="separator"
        aria-orientation="horizontal"
        aria-label="요청과 응답 사이 크기 조절"
        aria-valuenow={Math.round(share * 100)}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onKeyDown={(event) => {
          if (event.key === 'ArrowUp') update(share - 0.05);
          if (event.key === 'ArrowDown') update(share + 0.05);
        }}
      />
      <div className="split-pane">{bottom}</div>
    </div>
  );
}
