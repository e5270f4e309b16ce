// The tools modal: the static documentation folder, the local mock server
// and the Postman export, with the last report.
import { Anchor, Button, Card, Group, NumberInput, Stack, Text } from '@mantine/core';
import { IconFileExport, IconPlayerPlay, IconPlayerStop, IconWorldWww } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { REVISION_POLL_MS } from '../shell/controller';
import { JsonBlock } from './Json';
import type { PanelProps } from './types';

export function ToolsPanel({ controller, ui }: PanelProps) {
  const mock = ui.snapshot!.mock ?? null;
  const [report, setReport] = useState<unknown>(null);
  const [port, setPort] = useState<number>(0);
  const [url, setUrl] = useState<string | null>(null);
  // The address is known only from this panel's start; a server stopped elsewhere has none.
  const shownUrl = mock ? url : null;

  // The mock's counters change without an edit, so the revision poll does not
  // bring them: while the panel shows a running mock, read the state as often.
  const running = mock !== null;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      if (!controller.getState().unflushed) void controller.readState().catch(() => undefined);
    }, REVISION_POLL_MS);
    return () => clearInterval(timer);
  }, [controller, running]);

  return (
    <Stack gap="sm">
      <Card withBorder padding="sm">
        <Text fw={700} size="sm">
          Swagger 웹 문서
        </Text>
        <Text size="sm" c="dimmed" mb={8}>
          명세·설명·응답 예시와 Try it out을 한 폴더로 만들어요. 웹 호출은 대상 API의 CORS 허용이 필요해요.
        </Text>
        <Button
          variant="default"
          leftSection={<IconWorldWww size={14} />}
          disabled={ui.busy}
          onClick={async () => {
            const answer = await controller.exportDocs();
            if (answer !== null) setReport(answer);
          }}
        >
          HTML 문서 만들기
        </Button>
      </Card>

      <Card withBorder padding="sm">
        <Text fw={700} size="sm">
          로컬 Mock 서버
        </Text>
        <Text size="sm" c="dimmed" mb={8}>
          설명·예시 탭의 응답을 내 PC에서 제공해요. 예시를 바꾸면 서버를 다시 시작하세요.
        </Text>
        <Group gap="xs" align="end">
          <NumberInput
            label="Mock 포트"
            min={0}
            max={65535}
            allowDecimal={false}
            allowNegative={false}
            clampBehavior="strict"
            hideControls
            value={port}
            onChange={(value) => setPort(typeof value === 'number' ? value : Number(value) || 0)}
            w={140}
          />
          <Button
            leftSection={<IconPlayerPlay size={14} />}
            disabled={ui.busy}
            onClick={async () => {
              const started = await controller.startMock(port);
              if (started) setUrl(started);
            }}
          >
            시작
          </Button>
          <Button
            variant="default"
            leftSection={<IconPlayerStop size={14} />}
            disabled={ui.busy || !mock}
            onClick={async () => {
              if (await controller.stopMock()) setUrl(null);
            }}
          >
            중지
          </Button>
        </Group>
        {shownUrl && (
          <Anchor href={shownUrl} target="_blank" rel="noreferrer" className="mono" size="sm" mt={6} display="block">
            {shownUrl}
          </Anchor>
        )}
        {mock && (
          <Text size="sm" mt={4} className="mock-stats">
            Mock · {mock.routes} routes · {mock.requests} requests
          </Text>
        )}
      </Card>

      <Card withBorder padding="sm">
        <Text fw={700} size="sm">
          Postman으로 내보내기
        </Text>
        <Text size="sm" c="dimmed" mb={8}>
          컬렉션과 환경을 공유 가능한 JSON으로 저장해요. 개인 비밀값은 넣지 않아요.
        </Text>
        <Button
          variant="default"
          leftSection={<IconFileExport size={14} />}
          disabled={ui.busy}
          onClick={async () => {
            const answer = await controller.exportPostman();
            if (answer) setReport(answer);
          }}
        >
          내보내기
        </Button>
      </Card>

      {report !== null && <JsonBlock label="보고서" value={report} />}
    </Stack>
  );
}
