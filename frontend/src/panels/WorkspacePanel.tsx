// The workspace modal: its name, and opening, saving or starting a workspace.
import { Button, Group, Stack, Text, TextInput } from '@mantine/core';
import { useEffect, useState } from 'react';
import type { PanelProps } from './types';

export function WorkspacePanel({ controller, ui }: PanelProps) {
  const name = ui.snapshot!.workspace.name;
  const [draft, setDraft] = useState(name);
  useEffect(() => setDraft(name), [name]);
  return (
    <Stack gap="sm">
      <TextInput
        label="작업공간 이름"
        value={draft}
        onChange={(event) => setDraft(event.currentTarget.value)}
        onBlur={() => void controller.renameWorkspace(draft)}
      />
      <Text size="sm" c="dimmed">
        요청·폴더·환경을 각각 YAML 파일로 저장해요. 다른 PC에서는 폴더를 복사하거나 같은 자료 Git을 연결하세요.
      </Text>
      <Group gap="xs">
        <Button variant="default" onClick={() => void controller.openWorkspace()} disabled={ui.busy}>
          다른 작업공간 열기
        </Button>
        <Button onClick={() => void controller.save()} disabled={ui.busy}>
          저장
        </Button>
        <Button variant="default" onClick={() => void controller.newWorkspace()} disabled={ui.busy}>
          새 작업공간
        </Button>
      </Group>
    </Stack>
  );
}
