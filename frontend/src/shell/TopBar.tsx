import { Badge, Button, Group, Text } from '@mantine/core';
import { IconArrowBackUp, IconArrowForwardUp, IconDeviceFloppy, IconFileImport, IconPlayerPlay, IconBook } from '@tabler/icons-react';
import type { Controller, UiState } from './controller';

export function TopBar({ controller, ui }: { controller: Controller; ui: UiState }) {
  const snapshot = ui.snapshot!;
  return (
    <header className="topbar">
      <Group gap={6} wrap="nowrap" style={{ minWidth: 0 }}>
        <Text size="sm" c="dimmed">
          작업공간
        </Text>
        <Text size="sm" c="dimmed">
          ›
        </Text>
        <Text size="sm" fw={600}>
          {ui.sideTab === 'history' ? '실행 기록' : '컬렉션'}
        </Text>
        <Badge variant="light" color="teal" size="sm" ml={6}>
          로컬 우선
        </Badge>
      </Group>
      <Group gap={4} wrap="nowrap">
        <Button
          variant="subtle"
          color="gray"
          leftSection={<IconArrowBackUp size={14} />}
          disabled={!snapshot.canUndo || ui.busy}
          onClick={() => void controller.undoRedo('undo')}
        >
          실행 취소
        </Button>
        <Button
          variant="subtle"
          color="gray"
          leftSection={<IconArrowForwardUp size={14} />}
          disabled={!snapshot.canRedo || ui.busy}
          onClick={() => void controller.undoRedo('redo')}
        >
          다시 실행
        </Button>
        <Button variant="default" leftSection={<IconFileImport size={14} />} onClick={() => controller.openModal('import')}>
          가져오기
        </Button>
        <Button variant="default" leftSection={<IconBook size={14} />} onClick={() => controller.openModal('tools')}>
          문서·Mock
        </Button>
        <Button variant="default" leftSection={<IconPlayerPlay size={14} />} onClick={() => controller.openModal('runner')}>
          Runner
        </Button>
        <Button
          variant={snapshot.dirty ? 'filled' : 'light'}
          leftSection={<IconDeviceFloppy size={14} />}
          disabled={ui.busy}
          onClick={() => void controller.save()}
        >
          {snapshot.dirty ? '저장' : '저장됨'}
        </Button>
      </Group>
    </header>
  );
}
