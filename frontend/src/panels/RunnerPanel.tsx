// The runner modal: a collection run with its environment, iterations and
// stop-on-failure switch, and the run's progress and results.
import { Badge, Button, Checkbox, Group, NativeSelect, NumberInput, Progress, Stack, Text } from '@mantine/core';
import { IconPlayerPlay, IconPlayerStop } from '@tabler/icons-react';
import { useState } from 'react';
import type { RunResult } from '../rpc/types';
import type { PanelProps } from './types';

// Rows drawn at most; the core keeps a bounded list of results per job anyway.
const MAX_ROWS = 1000;

function statusColor(result: RunResult): string {
  if (result.error) return 'red';
  if (result.status >= 500) return 'red';
  if (result.status >= 400) return 'yellow';
  if (result.status >= 300) return 'blue';
  return 'green';
}

export function RunnerPanel({ controller, ui }: PanelProps) {
  const workspace = ui.snapshot!.workspace;
  const [environmentId, setEnvironmentId] = useState(ui.environmentId);
  const [iterations, setIterations] = useState(1);
  const [stopOnFailure, setStopOnFailure] = useState(true);
  const run = ui.run;
  const running = ui.runId !== null;
  const percent = run && run.total > 0 ? Math.min(100, (run.completed / run.total) * 100) : 0;

  return (
    <Stack gap="sm">
      <Text size="sm" c="dimmed">
        설정의 실행 순서대로 모든 요청을 호출해요. 추출 변수는 이 실행 안에서만 유지돼요. 사용량 요금이나 일일 실행 제한은 없어요.
      </Text>
      <Group gap="sm" align="end">
        <NativeSelect
          label="환경"
          value={workspace.environments.some((e) => e.id === environmentId) ? environmentId : ''}
          onChange={(e) => setEnvironmentId(e.currentTarget.value)}
          data={[{ value: '', label: '기본 환경' }, ...workspace.environments.map((e) => ({ value: e.id, label: e.name }))]}
          style={{ flex: 1 }}
        />
        <NumberInput
          label="반복 횟수"
          min={1}
          max={100000}
          allowDecimal={false}
          allowNegative={false}
          clampBehavior="strict"
          hideControls
          value={iterations}
          onChange={(value) => setIterations(Math.max(1, typeof value === 'number' ? value : Number(value) || 1))}
          w={120}
        />
        <Checkbox label="검사 실패 시 중지" checked={stopOnFailure} onChange={(e) => setStopOnFailure(e.currentTarget.checked)} mb={8} />
      </Group>
      <Group gap="xs">
        <Button
          leftSection={<IconPlayerPlay size={14} />}
          disabled={running || ui.busy}
          onClick={() =>
            void controller.runCollection({
              environmentId: workspace.environments.some((e) => e.id === environmentId) ? environmentId : '',
              iterations,
              stopOnFailure,
            })
          }
        >
          컬렉션 실행
        </Button>
        <Button variant="default" leftSection={<IconPlayerStop size={14} />} disabled={!running} onClick={() => void controller.cancelRun()}>
          중지
        </Button>
      </Group>

      {run && (
        <div className="run-view" aria-label="실행 결과">
          <Text size="sm" className="run-progress-text">
            {run.status} · {run.completed} / {run.total}
          </Text>
          <Progress value={percent} animated={running} aria-label="실행 진행률" mt={4} mb={6} />
          <ul className="run-results">
            {run.results.slice(-MAX_ROWS).map((result, index) => {
              const tests = result.tests ?? [];
              return (
                <li key={`${result.id}-${index}`} className="run-row">
                  <Badge size="sm" variant="light" color={statusColor(result)} className="mono">
                    {result.error ? 'ERR' : result.status}
                  </Badge>
                  <span className="mono method">{result.method}</span>
                  <span className="mono url" title={result.url}>
                    {result.url}
                  </span>
                  <Text span size="xs" c="dimmed">
                    {Math.round(result.duration ?? 0)} ms · {tests.filter((t) => t.passed).length}/{tests.length} 검사
                  </Text>
                </li>
              );
            })}
          </ul>
          {run.error && (
            <Text size="sm" c="red" role="alert">
              {run.error}
            </Text>
          )}
        </div>
      )}
    </Stack>
  );
}
