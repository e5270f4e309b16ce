// The body view, loaded with the code editor on first use. No Suspense
// boundary: React holds back the content of a boundary that showed its
// fallback for up to 300 ms, so the first response of a session would wait
// that long after its body was ready. The panel starts the load while a
// request runs, so the module is usually in place when the answer arrives.
import { Text } from '@mantine/core';
import { useEffect, useState } from 'react';

type Module = typeof import('./BodyView');

let loaded: Module | null = null;
let loading: Promise<Module> | null = null;

// Loads the body view's module once; a failed load is tried again next time.
export function loadBodyView(): Promise<Module> {
  loading ??= import('./BodyView').then(
    (module) => (loaded = module),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

export function BodyView({ body }: { body: string }) {
  const [module, setModule] = useState<Module | null>(loaded);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (module) return;
    let live = true;
    loadBodyView().then(
      (m) => live && setModule(m),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [module]);
  if (module) return <module.BodyView body={body} />;
  return (
    <div className="body-view code-loading">
      {failed && (
        <Text size="sm" c="red" p="sm">
          본문 보기를 불러오지 못했어요. 페이지를 새로 고쳐 주세요.
        </Text>
      )}
    </div>
  );
}
