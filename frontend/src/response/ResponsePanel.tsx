// The response panel: status line, then body, headers, checks, stream and
// console of the shown result and the running job.
import { Badge, Button, Group, Loader, Skeleton, Stack, Tabs, Text } from '@mantine/core';
import { IconCopy } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { isDesktop } from '../rpc/client';
import type { RunResult } from '../rpc/types';
import type { Controller, UiState } from '../shell/controller';
import { statusColor } from '../shell/theme';
import { loadBodyView } from './lazyBody';
import { BodyTab, ChecksTab, ConsoleTab, HeadersTab, StreamTab } from './tabs';

export type ResponseTab = 'body' | 'headers' | 'checks' | 'stream' | 'console';

export function formatKb(bytes: number | undefined): string {
  return `${((bytes ?? 0) / 1024).toFixed(1)} KB`;
}

async function copyBody(controller: Controller, result: RunResult): Promise<void> {
  const text = result.body ?? '';
  await controller.action(async () => {
    if (isDesktop()) await controller.call('copy_text', { text });
    else await navigator.clipboard.writeText(text);
  });
}

export function ResponsePanel({ controller, ui }: { controller: Controller; ui: UiState }) {
  const [tab, setTab] = useState<ResponseTab>('body');
  const result = ui.result;
  const running = ui.jobId !== null && ui.job?.status === 'running';
  const checks = result?.tests?.length ?? 0;
  // The body view's module is fetched while the request runs, not after its answer.
  const expecting = running || result !== null;
  useEffect(() => {
    if (expecting) void loadBodyView().catch(() => {});
  }, [expecting]);
  return (
    <section className="panel response-panel" aria-label="RESPONSE">
      <div className="panel-head">
        <Text className="eyebrow">RESPONSE</Text>
        {running ? (
          <Group gap={6}>
            <Loader size={14} />
            <Text size="sm">실행 중…</Text>
          </Group>
        ) : result ? (
          <Group gap={8} wrap="nowrap" className="status-line">
            <Badge color={statusColor(result.status, result.error)} variant="filled" radius="sm" size="md">
              {result.error ? 'ERROR' : result.status}
            </Badge>
            {!result.error && <Text size="sm">{result.statusText}</Text>}
            <Text size="sm" c="dimmed">
              · {Math.round(result.duration ?? 0)} ms · {formatKb(result.bytes)}
            </Text>
          </Group>
        ) : (
          <Text size="sm" fw={600}>
            응답
          </Text>
        )}
        {result && !running && (
          <Button ml="auto" variant="subtle" color="gray" leftSection={<IconCopy size={14} />} onClick={() => void copyBody(controller, result)}>
            응답 복사
          </Button>
        )}
      </div>
      <Tabs value={tab} onChange={(value) => setTab((value as ResponseTab) ?? 'body')} className="response-tabs">
        <Tabs.List>
          <Tabs.Tab value="body">Body</Tabs.Tab>
          <Tabs.Tab value="headers">Headers</Tabs.Tab>
          <Tabs.Tab
            value="checks"
            rightSection={
              checks > 0 ? (
                <Badge size="xs" variant="light" circle>
                  {checks}
                </Badge>
              ) : undefined
            }
          >
            검사
          </Tabs.Tab>
          <Tabs.Tab value="stream">Stream</Tabs.Tab>
          <Tabs.Tab value="console">Console</Tabs.Tab>
        </Tabs.List>
        <div className="tab-body response-body">
          {tab === 'stream' ? (
            <StreamTab controller={controller} ui={ui} />
          ) : tab === 'console' ? (
            <ConsoleTab ui={ui} />
          ) : result ? (
            tab === 'body' ? (
              <BodyTab result={result} />
            ) : tab === 'headers' ? (
              <HeadersTab result={result} />
            ) : (
              <ChecksTab result={result} />
            )
          ) : running ? (
            <Stack gap={8} p="sm" aria-label="요청을 실행하고 있어요">
              <Text size="sm" fw={600}>
                요청을 실행하고 있어요
              </Text>
              <Skeleton height={10} width="70%" />
              <Skeleton height={10} width="55%" />
              <Skeleton height={10} width="62%" />
            </Stack>
          ) : (
            <Stack gap={4} align="center" justify="center" className="empty-response">
              <Text size="sm" fw={600}>
                요청을 보내면 여기에 응답이 표시돼요
              </Text>
              <Text size="xs" c="dimmed">
                주소와 매개변수를 입력하고 보내기를 눌러 보세요.
              </Text>
              <Text size="xs" c="dimmed" mt={6} className="mono">
                HTTP · GraphQL · WebSocket · SSE · gRPC
              </Text>
            </Stack>
          )}
        </div>
      </Tabs>
    </section>
  );
}
