import { Alert, Button, Code, Group, Stack, Table, Text, TextInput } from '@mantine/core';
import { IconCheck, IconSend, IconX } from '@tabler/icons-react';
import { useState } from 'react';
import { prettyJson } from '../json/pretty';
import { isImageType } from '../rpc/results';
import type { Json, RunResult } from '../rpc/types';
import type { Controller, UiState } from '../shell/controller';
import { BodyView } from './lazyBody';

export function isImage(result: RunResult): boolean {
  return isImageType(result.contentType) && Boolean(result.bodyBase64);
}

export function BodyTab({ result }: { result: RunResult }) {
  return (
    <div className="body-tab">
      {result.error && (
        <Alert color="red" variant="light" mb={8} p={8}>
          {result.error}
        </Alert>
      )}
      {result.redacted && (
        <Text size="xs" c="orange" mb={6}>
          인증값을 가린 응답입니다.
        </Text>
      )}
      {isImage(result) ? (
        <img className="response-image" alt="이미지 응답" src={`data:${result.contentType};base64,${result.bodyBase64}`} />
      ) : (
        <BodyView body={result.body ?? ''} />
      )}
    </div>
  );
}

export function HeadersTab({ result }: { result: RunResult }) {
  return (
    <Table className="kv-table" stickyHeader withRowBorders verticalSpacing={4}>
      <Table.Tbody>
        {(result.headers ?? []).map((header, index) => (
          <Table.Tr key={index}>
            <Table.Td className="kv-name">
              <b>{header.key}</b>
            </Table.Td>
            <Table.Td>
              <Code className="kv-value" title={header.value}>
                {header.value}
              </Code>
            </Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}

function jsonText(value: Json | undefined): string {
  const text = JSON.stringify(value ?? null);
  return prettyJson(text) ?? text;
}

export function ChecksTab({ result }: { result: RunResult }) {
  const tests = result.tests ?? [];
  const extracted = Object.entries(result.extracted ?? {});
  return (
    <Stack gap={6}>
      {tests.length === 0 && (
        <Text size="sm" c="dimmed">
          Tests 탭에서 검사를 추가하세요.
        </Text>
      )}
      {tests.map((test, index) => (
        <div key={index} className="check-row" data-passed={test.passed}>
          <Group gap={6} wrap="nowrap">
            {test.passed ? (
              <IconCheck size={16} color="var(--mantine-color-green-7)" aria-label="통과" />
            ) : (
              <IconX size={16} color="var(--mantine-color-red-7)" aria-label="실패" />
            )}
            <Text size="sm">{test.name}</Text>
          </Group>
          {!test.passed && (
            <div className="check-diff">
              <div>
                <Text size="xs" c="dimmed">
                  expected
                </Text>
                <pre className="mono">{jsonText(test.expected)}</pre>
              </div>
              <div>
                <Text size="xs" c="dimmed">
                  actual
                </Text>
                <pre className="mono">{jsonText(test.actual)}</pre>
              </div>
            </div>
          )}
        </div>
      ))}
      {extracted.length > 0 && (
        <>
          <Text size="sm" fw={600} mt={8}>
            추출한 값
          </Text>
          <Table className="kv-table" verticalSpacing={4} aria-label="추출한 값">
            <Table.Tbody>
              {extracted.map(([name, value]) => (
                <Table.Tr key={name}>
                  <Table.Td className="kv-name mono">{name}</Table.Td>
                  <Table.Td>
                    <Code className="kv-value" title={value}>
                      {value}
                    </Code>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </>
      )}
    </Stack>
  );
}

export function StreamTab({ controller, ui }: { controller: Controller; ui: UiState }) {
  const [message, setMessage] = useState('');
  const live = ui.jobId !== null && ui.job?.status === 'running';
  const events = ui.job?.events ?? [];
  const send = async () => {
    if (await controller.sendSocket(message)) setMessage('');
  };
  return (
    <Stack gap={8}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (live) void send();
        }}
      >
        <Group gap={6} wrap="nowrap">
          <TextInput
            aria-label="WebSocket 메시지"
            placeholder="WebSocket 메시지"
            value={message}
            onChange={(event) => setMessage(event.currentTarget.value)}
            classNames={{ input: 'mono' }}
            style={{ flex: 1 }}
          />
          <Button type="submit" disabled={!live} leftSection={<IconSend size={13} />}>
            전송
          </Button>
        </Group>
      </form>
      <div className="events" role="log">
        {events.map((event, index) => (
          <div className="event-row" key={index}>
            <span className="event-kind" data-direction={event.direction}>
              {event.direction || event.type || event.kind}
            </span>
            <span className="event-data mono">{event.data}</span>
          </div>
        ))}
      </div>
    </Stack>
  );
}

export function ConsoleTab({ ui }: { ui: UiState }) {
  const logs = ui.job?.logs ?? [];
  if (logs.length === 0)
    return (
      <Text size="sm" c="dimmed">
        스크립트 출력이 여기에 표시됩니다.
      </Text>
    );
  return (
    <pre className="console mono">
      {logs.map((log) => `[${log.level}] ${log.message}`).join('\n')}
    </pre>
  );
}
