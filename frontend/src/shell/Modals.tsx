// The modal frame: eyebrow, title and close button around the panel of the
// open modal, with its own scroll.
import { Modal, ScrollArea, Text } from '@mantine/core';
import { PANELS } from '../panels';
import type { Controller, ModalName, UiState } from './controller';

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
  const Panel = ui.modal ? PANELS[ui.modal] : null;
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
        {Panel && <Panel controller={controller} ui={ui} />}
      </div>
    </Modal>
  );
}
