// The variables modal: shared globals and environment values (the files Git
// shares), environments, and private values kept in this PC's credential
// store, of which only the names are ever shown.
import { Button, Group, NativeSelect, PasswordInput, Stack, Text, TextInput, Title } from '@mantine/core';
import { IconLock, IconPlus, IconTrash } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { PairTable } from '../request-editor/PairTable';
import type { Pair } from '../rpc/types';
import type { PanelProps } from './types';

export function VariablesPanel({ controller, ui }: PanelProps) {
  const workspace = ui.snapshot!.workspace;
  const [selected, setSelected] = useState('');
  const environment = workspace.environments.find((e) => e.id === selected);
  const scope = environment ? environment.id : '';
  const source = environment ? (environment.values ?? []) : workspace.globals;
  // Snapshots replace the lists on every answer; the text says when they changed.
  const sourceKey = `${scope}\u0000${JSON.stringify(source)}`;

  // The table shows what was typed at once; the core's copy takes over again
  // once no edit is on its way (and after a refused one).
  const [draft, setDraft] = useState<Pair[]>(source);
  const pending = useRef(0);
  const [settled, setSettled] = useState(0);
  useEffect(() => {
    if (pending.current === 0) setDraft(source);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sourceKey, settled]);

  const change = (pairs: Pair[]) => {
    setDraft(pairs);
    pending.current++;
    void controller.setValues(scope, pairs).finally(() => {
      pending.current--;
      setSettled((n) => n + 1);
    });
  };

  const [key, setKey] = useState('');
  const [value, setValue] = useState('');
  const keep = async () => {
    if (await controller.setSecret(scope, key.trim(), value)) setValue('');
  };

  const scopeName = (id: string) => (id ? (workspace.environments.find((e) => e.id === id)?.name ?? id) : '공통');
  const secrets = ui.snapshot!.secretNames ?? [];

  return (
    <Stack gap="sm">
      <Group gap="xs" align="end">
        <NativeSelect
          label="변수 범위"
          value={scope}
          onChange={(event) => setSelected(event.currentTarget.value)}
          data={[{ value: '', label: '공통 변수' }, ...workspace.environments.map((e) => ({ value: e.id, label: e.name }))]}
          style={{ flex: 1 }}
        />
        <Button
          variant="default"
          leftSection={<IconPlus size={14} />}
          disabled={ui.busy}
          onClick={async () => {
            const id = await controller.addEnvironment();
            if (id) setSelected(id);
          }}
        >
          환경 추가
        </Button>
        {environment && (
          <Button
            variant="subtle"
            color="red"
            leftSection={<IconTrash size={14} />}
            disabled={ui.busy}
            onClick={async () => {
              if (await controller.removeEnvironment(environment.id)) setSelected('');
            }}
          >
            환경 삭제
          </Button>
        )}
      </Group>
      <Text size="sm" c="dimmed">
        아래 표는 Git에 공유되는 기본값이에요. API 키·비밀번호는 개인 비밀값으로 저장하세요.
      </Text>
      <PairTable pairs={draft} onChange={change} />

      <section className="panel-section">
        <Title order={5}>개인 비밀값</Title>
        <Text size="sm" c="dimmed" mb={6}>
          이 PC에만 저장하며, <code>{'{{이름}}'}</code>으로 참조해요. 선택 환경에 우선 적용됩니다.
        </Text>
        <Group gap="xs" align="end" wrap="nowrap">
          <TextInput aria-label="비밀값 이름" placeholder="TOKEN" value={key} onChange={(e) => setKey(e.currentTarget.value)} classNames={{ input: 'mono' }} style={{ flex: 1 }} />
          <PasswordInput aria-label="비밀값" placeholder="비밀값" value={value} onChange={(e) => setValue(e.currentTarget.value)} style={{ flex: 2 }} />
          <Button leftSection={<IconLock size={14} />} disabled={ui.busy || !key.trim()} onClick={() => void keep()}>
            보관
          </Button>
        </Group>
        <ul className="secret-list" aria-label="보관한 개인 비밀값">
          {secrets.map((secret) => (
            <li key={`${secret.scope}\u0000${secret.key}`}>
              <span className="mono">{secret.key}</span>
              <Text span size="xs" c="dimmed">
                {scopeName(secret.scope)}
              </Text>
            </li>
          ))}
        </ul>
      </section>
    </Stack>
  );
}
