// The import modal: a picked file or pasted text, converted in the page into
// a preview (workspace, report, separated private values), then handed to
// the core. Nothing changes until the person imports the preview.
import { Alert, Button, Group, Stack, Text } from '@mantine/core';
import { IconFileImport, IconTransform } from '@tabler/icons-react';
import { useRef, useState } from 'react';
import { CodeArea } from '../code/lazy';
import { convertImport, type ImportResult } from '../importers';
import { errorText, isDesktop } from '../rpc/client';
import { uuid } from '../shell/defaults';
import { JsonBlock } from './Json';
import type { PanelProps } from './types';

export const DEFAULT_IMPORT_NAME = 'import.yaml';

export function ImportPanel({ controller, ui }: PanelProps) {
  const [name, setName] = useState(DEFAULT_IMPORT_NAME);
  const [text, setText] = useState('');
  const [preview, setPreview] = useState<ImportResult | null>(null);
  const [error, setError] = useState('');
  const input = useRef<HTMLInputElement>(null);

  const take = (picked: { name?: unknown; text?: unknown }) => {
    setName(String(picked.name || DEFAULT_IMPORT_NAME));
    setText(String(picked.text ?? ''));
    setPreview(null);
    setError('');
  };

  const pick = async () => {
    if (!isDesktop()) {
      input.current?.click();
      return;
    }
    try {
      const picked = (await controller.call('pick_import')) as { name?: unknown; text?: unknown } | null;
      if (picked) take(picked);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const convert = () => {
    try {
      setPreview(convertImport(text, { name, newId: uuid }));
      setError('');
    } catch (failure) {
      setPreview(null);
      setError(errorText(failure));
    }
  };

  return (
    <Stack gap="sm">
      <Text size="sm" c="dimmed">
        OpenAPI 3.0/3.1 · Swagger 2 · Postman 컬렉션/환경 · cURL · Corvane 파일을 가져와요. 기존 작업은 가져오기 전까지 유지됩니다.
      </Text>
      <Group gap="xs">
        <Button variant="default" leftSection={<IconFileImport size={14} />} onClick={() => void pick()}>
          파일 선택
        </Button>
        <Text size="sm" className="mono" aria-label="가져올 파일 이름">
          {name}
        </Text>
        <input
          ref={input}
          type="file"
          hidden
          aria-label="가져올 파일"
          accept=".json,.yaml,.yml,.proto,.curl,.txt"
          onChange={async (event) => {
            const file = event.currentTarget.files?.[0];
            event.currentTarget.value = '';
            if (!file) return;
            try {
              take({ name: file.name, text: await file.text() });
            } catch (failure) {
              setError(errorText(failure));
            }
          }}
        />
      </Group>
      <CodeArea
        label="가져올 원본"
        placeholder="명세 JSON/YAML 또는 curl 명령을 붙여 넣으세요."
        value={text}
        onChange={(next) => {
          setText(next);
          setPreview(null);
        }}
        minHeight={220}
        maxHeight={360}
      />
      <Group gap="xs">
        <Button variant="default" leftSection={<IconTransform size={14} />} disabled={text === ''} onClick={convert}>
          변환 미리보기
        </Button>
        <Button disabled={!preview || ui.busy} onClick={() => preview && void controller.importResult(preview)}>
          이 작업공간 가져오기
        </Button>
      </Group>
      {error && (
        <Alert color="red" variant="light" role="alert">
          {error}
        </Alert>
      )}
      {preview && (
        <Stack gap={6} className="import-preview">
          <Text fw={600} size="sm">
            {preview.workspace.name} · {preview.workspace.requests.length}개 요청
          </Text>
          <JsonBlock label="변환 보고서" value={preview.report} />
          <Text size="sm" c="dimmed">
            개인 비밀값 {preview.secrets.length}개 분리. 원본은 개인 앱 폴더에 보관하며, 스크립트는 자동 실행하지 않아요.
          </Text>
        </Stack>
      )}
    </Stack>
  );
}
