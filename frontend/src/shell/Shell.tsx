// The running page: rail, top bar, toast and banner, workbench, status bar,
// the modal frame and the quit question; the hooks the desktop shell calls.
import { Alert, Button, CloseButton, Group, Text } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { useEffect, useState } from 'react';
import { preloadEditors } from '../code/lazy';
import { RequestPanel } from '../request-editor/RequestPanel';
import { ResponsePanel } from '../response/ResponsePanel';
import type { Controller } from './controller';
import { Modals } from './Modals';
import { QuitDialog } from './QuitDialog';
import { Rail } from './Rail';
import { Split, storedLayout, storeLayout, type SplitLayout } from './Split';
import { TopBar } from './TopBar';
import { useUi } from './useUi';
import { Welcome } from './Welcome';
import { WorkTabs } from './WorkTabs';

declare global {
  interface Window {
    __apiFlush?: () => Promise<void>;
    __apiHelp?: () => void;
    __apiChooseClose?: (id: string) => void;
  }
}

// Window width from which request and response may sit side by side: each
// then keeps about 590 px beside the rail.
export const SIDE_BY_SIDE_MIN_WIDTH = 1440;

export function Shell({ controller }: { controller: Controller }) {
  const ui = useUi(controller);
  const snapshot = ui.snapshot!;
  const wide = useMediaQuery(`(min-width: ${SIDE_BY_SIDE_MIN_WIDTH}px)`, window.innerWidth >= SIDE_BY_SIDE_MIN_WIDTH, {
    getInitialValueInEffect: false,
  });
  const [chosen, setChosen] = useState<SplitLayout>(storedLayout);
  const layout: SplitLayout = wide ? chosen : 'rows';
  const toggle = () => {
    const next = chosen === 'columns' ? 'rows' : 'columns';
    storeLayout(next);
    setChosen(next);
  };

  // Re-installed whenever the working copy changes; removed on teardown.
  useEffect(() => {
    window.__apiFlush = () => controller.flush().catch(() => undefined);
    window.__apiHelp = () => controller.openModal('help');
    window.__apiChooseClose = (id: string) => controller.chooseClose(id);
    return () => {
      delete window.__apiFlush;
      delete window.__apiHelp;
      delete window.__apiChooseClose;
    };
  }, [controller, ui.working]);

  useEffect(preloadEditors, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      if (event.key === 's' || event.key === 'S') {
        event.preventDefault();
        void controller.save();
      } else if (event.key === 'Enter') {
        event.preventDefault();
        if (!controller.getState().busy) void controller.send();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [controller]);

  const count = snapshot.workspace.requests.length;
  return (
    <div className="app">
      <Rail controller={controller} ui={ui} />
      <div className="main">
        <TopBar controller={controller} ui={ui} />
        {ui.toast && (
          <div className="toast" role="status">
            <Text size="sm" style={{ flex: 1 }}>
              {ui.toast.text}
            </Text>
            {ui.toast.reread && (
              <Button size="compact-xs" variant="light" onClick={() => void controller.reread()}>
                새로 읽기
              </Button>
            )}
            <CloseButton size="sm" aria-label="알림 닫기" onClick={() => controller.closeToast()} />
          </div>
        )}
        {snapshot.recoveryError && (
          <Alert color="orange" variant="light" className="banner" role="alert">
            {snapshot.recoveryError}
          </Alert>
        )}
        <main className="workbench">
          {ui.working ? (
            <>
              <WorkTabs controller={controller} ui={ui} layout={{ layout, toggle: wide ? toggle : null }} />
              <Split
                layout={layout}
                first={<RequestPanel controller={controller} ui={ui} />}
                second={<ResponsePanel controller={controller} ui={ui} />}
              />
            </>
          ) : (
            <Welcome controller={controller} />
          )}
        </main>
        <footer className="statusbar">
          <Group gap={6}>
            <span className="dot online" />
            <span>로컬 엔진 연결됨</span>
          </Group>
          <span className="statusbar-folder" title={snapshot.directory}>
            {snapshot.directory || '저장 전 · 자동 복구 사용 중'}
          </span>
          <span>{count} requests</span>
        </footer>
      </div>
      <Modals controller={controller} ui={ui} />
      <QuitDialog controller={controller} ui={ui} />
    </div>
  );
}
