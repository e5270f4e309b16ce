// Name/value rows with a use switch; the table behind query, headers, form
// fields and variables.
import { ActionIcon, Button, Checkbox, TextInput } from '@mantine/core';
import { IconPlus, IconTrash } from '@tabler/icons-react';
import type { Pair } from '../rpc/types';

export function PairTable({ pairs, onChange }: { pairs: Pair[]; onChange: (pairs: Pair[]) => void }) {
  const update = (index: number, patch: Partial<Pair>) =>
    onChange(pairs.map((pair, i) => (i === index ? { ...pair, ...patch } : pair)));
  return (
    <div className="pair-table">
      {pairs.length > 0 && (
        <div className="pair-row pair-head" aria-hidden="true">
          <span />
          <span>이름</span>
          <span>값 </span>
          <span />
        </div>
      )}
      {pairs.map((pair, index) => (
        <div className="pair-row" key={index}>
          <Checkbox
            size="xs"
            aria-label="사용"
            checked={pair.enabled !== false}
            onChange={(event) => update(index, { enabled: event.currentTarget.checked })}
          />
          <TextInput
            aria-label="이름"
            placeholder="Key"
            value={pair.key}
            classNames={{ input: 'mono' }}
            onChange={(event) => update(index, { key: event.currentTarget.value })}
          />
          <TextInput
            aria-label="값"
            placeholder="Value 또는 {{변수}}"
            value={pair.value}
            classNames={{ input: 'mono' }}
            spellCheck={false}
            onChange={(event) => update(index, { value: event.currentTarget.value })}
          />
          <ActionIcon variant="subtle" color="gray" aria-label="행 삭제" onClick={() => onChange(pairs.filter((_, i) => i !== index))}>
            <IconTrash size={14} />
          </ActionIcon>
        </div>
      ))}
      <Button
        variant="subtle"
        size="compact-xs"
        leftSection={<IconPlus size={13} />}
        mt={4}
        onClick={() => onChange([...pairs, { key: '', value: '', enabled: true }])}
      >
        행 추가
      </Button>
    </div>
  );
}
