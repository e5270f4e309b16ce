import { Button, Group, Text } from '@mantine/core';
import { IconCopy, IconPlus } from '@tabler/icons-react';
import type { Controller, UiState } from './controller';

export function WorkTabs({ controller, ui }: { controller: Controller; ui: UiState }) {
  return (
    <div className="worktabs">
      <div className="worktab" aria-current="page">
        <Text size="sm" fw={600} truncate>
          {ui.working?.name}
        </Text>
        {ui.unflushed && <span className="unsaved" title="저장되지 않은 입력" aria-label="저장되지 않은 입력" />}
      </div>
      <Group gap={4} ml="auto" wrap="nowrap">
        <Button variant="subtle" color="gray" leftSection={<IconCopy size={14} />} onClick={() => void controller.duplicate()}>
          요청 복제
        </Button>
        <Button variant="subtle" color="gray" leftSection={<IconPlus size={14} />} onClick={() => void controller.addRequest()}>
          새 요청
        </Button>
      </Group>
    </div>
  );
}
