import { Button, Checkbox, Group, NumberInput, Stack, Text, TextInput } from '@mantine/core';
import { IconFileImport, IconTrash } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { isDesktop } from '../rpc/client';
import type { RequestDoc } from '../rpc/types';
import { PairTable } from './PairTable';
import { joinProtoList, splitProtoList } from './protoList';
import type { TabProps } from './tabProps';

const STREAMING = new Set(['websocket', 'ws', 'sse', 'grpc']);
export const MSG_PROTO_ADDED = '작업 폴더의 protos에 추가했어요.';

function numberOrUndefined(value: string | number): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

// The list text keeps what the person types ("a, ") while the field holds the
// trimmed names; it is re-filled when the field changes from outside.
function ProtoFilesInput({ value, onChange }: { value: string[] | undefined; onChange: (list: string[]) => void }) {
  const joined = joinProtoList(value);
  const [text, setText] = useState(joined);
  const own = useRef(joined);
  useEffect(() => {
    if (joinProtoList(splitProtoList(own.current)) !== joined) {
      setText(joined);
      own.current = joined;
    }
  }, [joined]);
  return (
    <TextInput
      label="Proto 파일 (쉼표로 구분·비우면 reflection)"
      value={text}
      classNames={{ input: 'mono' }}
      onChange={(event) => {
        const next = event.currentTarget.value;
        own.current = next;
        setText(next);
        onChange(splitProtoList(next));
      }}
    />
  );
}

async function pickProtoFile(controller: TabProps['controller']): Promise<{ name: string; text: string } | null> {
  if (isDesktop()) {
    const picked = (await controller.call('pick_import')) as { name?: string; text?: string } | null;
    return picked && picked.name ? { name: picked.name, text: picked.text ?? '' } : null;
  }
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.proto';
    input.onchange = async () => {
      const file = input.files?.[0];
      resolve(file ? { name: file.name, text: await file.text() } : null);
    };
    input.click();
  });
}

export function SettingsTab({ request, edit, controller }: TabProps) {
  const protocol = (request.protocol ?? '').toLowerCase();
  const settings = request.settings ?? {};
  const stream = request.stream ?? {};
  const grpc = request.grpc ?? {};
  const setStream = (patch: Partial<NonNullable<RequestDoc['stream']>>) => {
    const next = { ...stream, ...patch };
    for (const key of Object.keys(next) as (keyof typeof next)[]) if (next[key] === undefined) delete next[key];
    edit({ stream: next });
  };
  const addProto = () =>
    controller.action(async () => {
      const file = await pickProtoFile(controller);
      if (!file) return;
      await controller.call('import_proto', { name: file.name, content: file.text });
      controller.showToast(MSG_PROTO_ADDED);
    });
  return (
    <Stack gap="sm" maw={640}>
      <Group grow align="flex-end">
        <NumberInput
          label="요청 제한 시간 (ms)"
          min={1}
          max={300000}
          value={settings.timeout ?? 30000}
          onChange={(value) => {
            const timeout = numberOrUndefined(value);
            if (timeout !== undefined) edit({ settings: { ...settings, timeout } });
          }}
        />
        <Checkbox
          size="xs"
          label="리다이렉트 따르기"
          checked={settings.followRedirects !== false}
          onChange={(e) => edit({ settings: { ...settings, followRedirects: e.currentTarget.checked } })}
          mb={8}
        />
      </Group>
      {STREAMING.has(protocol) && (
        <Group grow>
          <NumberInput
            label="스트림 최대 메시지"
            min={1}
            max={1000}
            value={stream.maxMessages || 100}
            onChange={(value) => setStream({ maxMessages: numberOrUndefined(value) })}
          />
          <NumberInput
            label="스트림 유지 시간 (ms)"
            min={1}
            max={300000}
            placeholder="지정 안 함 · 요청 제한 시간까지"
            value={stream.durationMs || ''}
            onChange={(value) => setStream({ durationMs: numberOrUndefined(value) })}
          />
        </Group>
      )}
      {protocol === 'grpc' && (
        <>
          <TextInput
            label="gRPC 메서드"
            placeholder="package.Service/Method"
            value={grpc.method ?? ''}
            classNames={{ input: 'mono' }}
            onChange={(e) => edit({ grpc: { ...grpc, method: e.currentTarget.value } })}
          />
          <ProtoFilesInput value={grpc.protoFiles} onChange={(protoFiles) => edit({ grpc: { ...grpc, protoFiles } })} />
          <Group gap="sm">
            <Button variant="light" size="compact-xs" leftSection={<IconFileImport size={13} />} onClick={() => void addProto()}>
              Proto 파일 추가
            </Button>
            <Text size="xs" c="dimmed">
              Unary·서버 스트리밍 지원. 클라이언트·양방향 스트리밍은 제외합니다.
            </Text>
          </Group>
        </>
      )}
      <NumberInput
        label="실행 순서"
        value={typeof request.order === 'number' ? request.order : 0}
        onChange={(value) => {
          const order = numberOrUndefined(value);
          if (order !== undefined) edit({ order });
        }}
        w={160}
      />
      <Text size="xs" fw={600}>
        요청 변수
      </Text>
      <PairTable pairs={request.variables ?? []} onChange={(variables) => edit({ variables })} />
      <Button variant="light" color="red" size="compact-xs" leftSection={<IconTrash size={13} />} w="fit-content" onClick={() => void controller.remove()}>
        이 요청 삭제
      </Button>
    </Stack>
  );
}
