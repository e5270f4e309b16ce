// The quit question the desktop shell asks through window.__apiChooseClose.
import { Button, Group, Modal, Text } from '@mantine/core';
import type { Controller, UiState } from './controller';

export function QuitDialog({ controller, ui }: { controller: Controller; ui: UiState }) {
  return (
    <Modal
      opened={ui.quitId !== null}
      onClose={() => void controller.quitChoice('cancel')}
      title={<Text fw={700}>작업을 저장하고 종료할까요?</Text>}
      withCloseButton={false}
      closeOnClickOutside={false}
      centered
      role="alertdialog"
    >
      <Text size="sm" mb="md">
        저장하지 않은 변경사항이 있어요. 취소하면 작업을 계속할 수 있어요.
      </Text>
      <Group justify="flex-end" gap="xs">
        <Button variant="default" data-autofocus onClick={() => void controller.quitChoice('cancel')}>
          취소
        </Button>
        <Button variant="light" color="red" onClick={() => void controller.quitChoice('discard')}>
          저장하지 않고 종료
        </Button>
        <Button onClick={() => void controller.quitChoice('save')}>저장하고 종료</Button>
      </Group>
    </Modal>
  );
}
