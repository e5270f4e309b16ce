import { ActionIcon, Button, Group, Text, Tooltip } from '@mantine/core';
import { IconCopy, IconLayoutColumns, IconLayoutRows, IconPlus, IconTerminal2 } from '@tabler/icons-react';
import { isDesktop } from '../rpc/client';
import { canCopyAsCurl, curlCommand } from '../request-editor/curl';
import type { Controller, UiState } from './controller';
import type { SplitLayout } from './Split';

export const MSG_CURL_COPIED = 'cURL 명령을 복사했어요.';

async function copyCurl(controller: Controller, ui: UiState): Promise<void> {
  const request = ui.working;
  if (!request) return;
  await controller.action(async () => {
    const text = curlCommand(request);
    if (isDesktop()) await controller.call('copy_text', { text });
    else await navigator.clipboard.writeText(text);
    controller.showToast(MSG_CURL_COPIED);
  });
}

export interface LayoutSwitch {
  layout: SplitLayout;
  // Null where the window is too narrow for side by side.
  toggle: (() => void) | null;
}

export function WorkTabs({ controller, ui, layout }: { controller: Controller; ui: UiState; layout: LayoutSwitch }) {
  const curlable = ui.working ? canCopyAsCurl(ui.working) : false;
  const sideBySide = layout.layout === 'columns';
  return (
    <div className="worktabs">
      <div className="worktab" aria-current="page">
        <Text size="sm" fw={600} truncate>
          {ui.working?.name}
        </Text>
        {ui.unflushed && <span className="unsaved" title="저장되지 않은 입력" aria-label="저장되지 않은 입력" />}
      </div>
      <Group gap={4} ml="auto" wrap="nowrap">
        <Tooltip label={curlable ? '비밀값은 [REDACTED]로 가리고 {{변수}}는 그대로 둡니다' : 'HTTP·GraphQL·SSE 요청만 cURL로 복사할 수 있어요'}>
          <Button
            variant="subtle"
            color="gray"
            leftSection={<IconTerminal2 size={14} />}
            disabled={!curlable || ui.busy}
            onClick={() => void copyCurl(controller, ui)}
          >
            cURL로 복사
          </Button>
        </Tooltip>
        <Button variant="subtle" color="gray" leftSection={<IconCopy size={14} />} onClick={() => void controller.duplicate()}>
          요청 복제
        </Button>
        <Button variant="subtle" color="gray" leftSection={<IconPlus size={14} />} onClick={() => void controller.addRequest()}>
          새 요청
        </Button>
        {layout.toggle && (
          <Tooltip label={sideBySide ? '요청 위, 응답 아래로 보기' : '요청과 응답을 나란히 보기'}>
            <ActionIcon
              variant={sideBySide ? 'light' : 'subtle'}
              color={sideBySide ? 'indigo' : 'gray'}
              aria-label="요청과 응답을 나란히 보기"
              aria-pressed={sideBySide}
              onClick={layout.toggle}
            >
              {sideBySide ? <IconLayoutColumns size={16} /> : <IconLayoutRows size={16} />}
            </ActionIcon>
          </Tooltip>
        )}
      </Group>
    </div>
  );
}
