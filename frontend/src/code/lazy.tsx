// The code editors, loaded on first use: CodeMirror and its languages are
// the larger part of the page's script, and the first screen needs none of
// them. While the chunk loads an empty area of the same size holds the place.
import { lazy, Suspense } from 'react';
import type { CodeAreaProps } from './CodeArea';

const LazyCodeArea = lazy(() => import('./CodeArea').then((m) => ({ default: m.CodeArea })));

export function CodeArea(props: CodeAreaProps) {
  return (
    <Suspense fallback={<div className="code-area code-loading" style={{ minHeight: props.minHeight ?? 120 }} />}>
      <LazyCodeArea {...props} />
    </Suspense>
  );
}

// Fetches the editor chunks once the page is idle, so the first code area or
// response does not wait for the network.
export function preloadEditors(): void {
  const load = () => {
    void import('./CodeArea');
    void import('../response/BodyView');
  };
  if ('requestIdleCallback' in window) window.requestIdleCallback(load, { timeout: 3000 });
  else setTimeout(load, 1000);
}
