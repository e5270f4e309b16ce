import { Text, UnstyledButton } from '@mantine/core';
import type { Snapshot } from '../rpc/types';
import type { Controller } from './controller';
import { statusColor } from './theme';

function localTime(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

export function HistoryList({ controller, snapshot }: { controller: Controller; snapshot: Snapshot }) {
  const names = new Map(snapshot.workspace.requests.map((r) => [r.id, r.name]));
  return (
    <div className="tree">
      <Text size="xs" fw={700} c="dimmed" className="tree-head">
        이 PC의 최근 실행
      </Text>
      {snapshot.history.map((entry) => {
        const label = entry.error ? 'ERR' : String(entry.status);
        return (
          <UnstyledButton key={entry.id} className="history-row" onClick={() => void controller.loadHistory(entry.id)}>
            <span className="method-tag" style={{ color: `var(--mantine-color-${statusColor(entry.status, entry.error)}-7)` }}>
              {label}
            </span>
            <div style={{ minWidth: 0 }}>
              <Text size="sm" truncate>
                {names.get(entry.requestId) ?? '이전 요청'}
              </Text>
              <Text size="xs" c="dimmed">
                {localTime(entry.startedAt)} · {Math.round(entry.duration)} ms
              </Text>
            </div>
          </UnstyledButton>
        );
      })}
    </div>
  );
}
