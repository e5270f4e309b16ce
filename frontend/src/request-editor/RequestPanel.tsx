// The request panel: name, environment, address bar, protocol and folder,
// then the tabs over the working copy.
import { Badge, Button, Group, NativeSelect, Tabs, Text, TextInput } from '@mantine/core';
import { IconPlayerStop, IconSend, IconVariable } from '@tabler/icons-react';
import { useState } from 'react';
import type { RequestDoc } from '../rpc/types';
import type { Controller, UiState } from '../shell/controller';
import { METHODS } from '../shell/defaults';
import { EDITOR_TABS, type EditorTab } from './tabs';

export const PROTOCOLS = [
  { value: 'http', label: 'HTTP / REST' },
  { value: 'graphql', label: 'GRAPHQL' },
  { value: 'websocket', label: 'WEBSOCKET' },
  { value: 'sse', label: 'SSE' },
  { value: 'grpc', label: 'GRPC' },
];

// Choosing GraphQL also makes the request a POST with a GraphQL body, in one edit.
export function protocolPatch(request: RequestDoc, protocol: string): Partial<RequestDoc> {
  if (protocol !== 'graphql') return { protocol };
  return { protocol, method: 'POST', body: { ...request.body, mode: 'graphql' } };
}

export function RequestPanel({ controller, ui }: { controller: Controller; ui: UiState }) {
  const request = ui.working!;
  const snapshot = ui.snapshot!;
  const [tab, setTab] = useState<EditorTab>('params');
  const edit = (patch: Partial<RequestDoc>) => controller.edit(patch);
  const running = ui.jobId !== null && ui.job?.status === 'running';
  return (
    <section className="panel request-panel" aria-label="REQUEST">
      <div className="panel-head">
        <Text className="eyebrow">REQUEST</Text>
        <TextInput
          aria-label="요청 이름"
          value={request.name}
          onChange={(event) => edit({ name: event.currentTarget.value })}
          className="name-input"
          variant="unstyled"
          styles={{ input: { fontWeight: 600, fontSize: 15 } }}
        />
        <NativeSelect
          aria-label="환경"
          value={ui.environmentId}
          onChange={(event) => controller.setEnvironment(event.currentTarget.value)}
          data={[{ value: '', label: '기본 환경' }, ...snapshot.workspace.environments.map((e) => ({ value: e.id, label: e.name }))]}
          w={150}
        />
        <Button variant="default" leftSection={<IconVariable size={14} />} onClick={() => controller.openModal('variables')}>
          환경변수 관리
        </Button>
      </div>
      <div className="address-bar">
        <NativeSelect
          aria-label="메서드"
          value={request.method}
          onChange={(event) => edit({ method: event.currentTarget.value })}
          data={[...METHODS]}
          w={104}
          classNames={{ input: 'method-select' }}
          data-method={request.method}
        />
        <TextInput
          aria-label="요청 URL"
          spellCheck={false}
          placeholder="https://api.example.com/v1/users"
          value={request.url}
          onChange={(event) => edit({ url: event.currentTarget.value })}
          classNames={{ input: 'mono' }}
          style={{ flex: 1 }}
        />
        {running ? (
          <Button color="red" leftSection={<IconPlayerStop size={14} />} onClick={() => void controller.cancel()}>
            중지
          </Button>
        ) : (
          <Button leftSection={<IconSend size={14} />} disabled={ui.busy} onClick={() => void controller.send()}>
            보내기
          </Button>
        )}
      </div>
      <Group gap="sm" className="meta-row" wrap="nowrap">
        <NativeSelect
          label="프로토콜"
          value={(request.protocol ?? 'http').toLowerCase() || 'http'}
          onChange={(event) => edit(protocolPatch(request, event.currentTarget.value))}
          data={PROTOCOLS}
          w={190}
          className="inline-select"
        />
        <NativeSelect
          label="폴더"
          value={request.folderId ?? ''}
          onChange={(event) => edit({ folderId: event.currentTarget.value || null })}
          data={[{ value: '', label: '기본' }, ...snapshot.workspace.folders.map((f) => ({ value: f.id, label: f.name }))]}
          w={150}
          className="inline-select"
        />
        <Text size="xs" c="dimmed" ml="auto">
          Ctrl / ⌘ + Enter
        </Text>
      </Group>
      <Tabs value={tab} onChange={(value) => setTab((value as EditorTab) ?? 'params')} className="editor-tabs" keepMounted={false}>
        <Tabs.List>
          {EDITOR_TABS.map((spec) => {
            const count = spec.count?.(request);
            return (
              <Tabs.Tab
                key={spec.id}
                value={spec.id}
                rightSection={
                  count !== undefined && count > 0 ? (
                    <Badge size="xs" variant="light" circle>
                      {count}
                    </Badge>
                  ) : undefined
                }
              >
                {spec.label}
              </Tabs.Tab>
            );
          })}
        </Tabs.List>
        {EDITOR_TABS.map((spec) => (
          <Tabs.Panel key={spec.id} value={spec.id} className="tab-body">
            <spec.Content request={request} edit={edit} controller={controller} ui={ui} />
          </Tabs.Panel>
        ))}
      </Tabs>
    </section>
  );
}
