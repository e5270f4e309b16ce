// The modal frame: eyebrow, title and close button around the panel of the
// open modal, with its own scroll.
import { Loader, Modal, ScrollArea, Text } from '@mantine/core';
import { lazy, Suspense } from 'react';
import type { Controller, ModalName, UiState } from './controller';

// The panels (and the importers they use) load when a modal first opens, so
// the first screen does not wait for them.
const Panel = lazy(async () => {
  const { PANELS } = await import('../panels');
  return {
    default: ({ modal, controller, ui }: { modal: ModalName; controller: Controller; ui: UiState }) => {
      const Chosen = PANELS[modal];
      return <Chosen controller={controller} ui={ui} />;
    },
  };
});

interface ModalSpec {
  title: string;
  wide: boolean;
}

export const MODALS: Record<ModalName, ModalSpec> = {
  git: { title: 'Git으로 공유하기', wide: true },
  variables: { title: '환경변수와 개인 비밀값', wide: false },
  import: { title: '요청·API 명세 가져오기', wide: true },
  tools: { title: '문서와 로컬 Mock', wide: false },
  runner: { title: '컬렉션 실행', wide: false },
  help: { title: '사용 안내·AI 연결', wide: true },
  workspace: { title: '작업공간', wide: false },
};

export function Modals({ controller, ui }: { controller: Controller; ui: UiState }) {
  const spec = ui.modal ? MODALS[ui.modal] : null;
  return (
    <Modal
      opened={spec !== null}
      onClose={() => controller.openModal(null)}
      size={spec?.wide ? 960 : 640}
      centered
      scrollAreaComponent={ScrollArea.Autosize}
      closeButtonProps={{ 'aria-label': '닫기' }}
      title={
        spec && (
          <div>
            <Text size="10px" fw={700} c="indigo" style={{ letterSpacing: '0.1em' }}>
              CORVANE
            </Text>
            <Text fw={700} size="lg">
              {spec.title}
            </Text>
          </div>
        )
      }
      overlayProps={{ backgroundOpacity: 0.45 }}
    >
      <div className="modal-body" data-modal={ui.modal ?? undefined}>
        {ui.modal && (
          <Suspense fallback={<Loader size="sm" />}>
            <Panel modal={ui.modal} controller={controller} ui={ui} />
          </Suspense>
        )}
      </div>
    </Modal>
  );
}
