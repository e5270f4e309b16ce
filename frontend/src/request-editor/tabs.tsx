// The editor's tabs as data: id, label, count badge and content.
import { Button, Checkbox, Group, NativeSelect, Radio, Stack, Text, Textarea, TextInput } from '@mantine/core';
import { IconPlus } from '@tabler/icons-react';
import type { ComponentType } from 'react';
import { CodeArea } from '../code/lazy';
import type { Pair, RequestDoc } from '../rpc/types';
import { BODY_MODES } from '../shell/defaults';
import { JsonListEditor } from './JsonListEditor';
import { PairTable } from './PairTable';
import { SettingsTab } from './SettingsTab';
import type { TabProps } from './tabProps';

export type EditorTab = 'params' | 'headers' | 'body' | 'auth' | 'tests' | 'scripts' | 'docs' | 'settings';

function Caption({ title, hint }: { title: string; hint: React.ReactNode }) {
  return (
    <Group gap={8} mb={8}>
      <Text size="sm" fw={600}>
        {title}
      </Text>
      <Text size="xs" c="dimmed">
        {hint}
      </Text>
    </Group>
  );
}

function ParamsTab({ request, edit }: TabProps) {
  return (
    <>
      <Caption title="Query parameters" hint="URL에 추가할 매개변수" />
      <PairTable pairs={request.query ?? []} onChange={(query) => edit({ query })} />
    </>
  );
}

function HeadersTab({ request, edit }: TabProps) {
  return (
    <>
      <Caption
        title="Request headers"
        hint={
          <>
            인증값은 <code>{'{{TOKEN}}'}</code>처럼 개인 변수로 참조하세요.
          </>
        }
      />
      <PairTable pairs={request.headers ?? []} onChange={(headers) => edit({ headers })} />
    </>
  );
}

const BODY_LABELS: Record<(typeof BODY_MODES)[number], string> = {
  none: '없음',
  json: 'JSON',
  text: 'Text',
  urlencoded: 'Form',
  graphql: 'GraphQL',
};

const JSON_PLACEHOLDER = '{\n  "message": "hello"\n}';

function BodyTab({ request, edit }: TabProps) {
  const body = request.body ?? { mode: 'none' };
  const mode = body.mode ?? 'none';
  const setBody = (patch: Partial<NonNullable<RequestDoc['body']>>) => edit({ body: { ...body, ...patch } });
  return (
    <Stack gap="sm">
      <Radio.Group value={mode} onChange={(value) => setBody({ mode: value })} aria-label="본문 형식">
        <Group gap="md">
          {BODY_MODES.map((m) => (
            <Radio key={m} value={m} label={BODY_LABELS[m]} size="xs" />
          ))}
        </Group>
      </Radio.Group>
      {mode === 'none' && (
        <Text size="sm" c="dimmed">
          이 요청에는 본문이 없어요.
        </Text>
      )}
      {mode === 'urlencoded' && <PairTable pairs={body.fields ?? []} onChange={(fields) => setBody({ fields })} />}
      {mode === 'graphql' && (
        <>
          <Text size="xs" fw={700} c="dimmed">
            QUERY
          </Text>
          <CodeArea label="GraphQL 쿼리" value={body.query ?? ''} onChange={(query) => setBody({ query })} />
          <Text size="xs" fw={700} c="dimmed">
            VARIABLES
          </Text>
          <CodeArea label="GraphQL 변수" language="json" value={body.variables ?? ''} onChange={(variables) => setBody({ variables })} minHeight={70} />
        </>
      )}
      {(mode === 'json' || mode === 'text') && (
        <CodeArea
          label="요청 본문"
          language={mode === 'json' ? 'json' : 'text'}
          value={body.text ?? ''}
          placeholder={mode === 'json' ? JSON_PLACEHOLDER : '요청 본문 입력'}
          onChange={(text) => setBody({ text })}
          minHeight={160}
        />
      )}
    </Stack>
  );
}

const AUTH_TYPES = [
  { value: 'none', label: '인증 없음' },
  { value: 'bearer', label: 'Bearer token' },
  { value: 'basic', label: 'Basic' },
  { value: 'apiKey', label: 'API key' },
];
const AUTH_FIELDS: Record<string, ('token' | 'username' | 'password' | 'key' | 'value')[]> = {
  none: [],
  bearer: ['token'],
  basic: ['username', 'password'],
  apiKey: ['key', 'value'],
};

function AuthTab({ request, edit }: TabProps) {
  const auth = request.auth ?? { type: 'none' };
  const type = auth.type ?? 'none';
  const setAuth = (patch: Partial<NonNullable<RequestDoc['auth']>>) => edit({ auth: { ...auth, ...patch } });
  return (
    <Stack gap="sm" maw={520}>
      <NativeSelect label="인증 방식" value={type} data={AUTH_TYPES} onChange={(e) => setAuth({ type: e.currentTarget.value })} />
      {(AUTH_FIELDS[type] ?? []).map((field) => (
        <TextInput
          key={field}
          label={field}
          placeholder="{{PRIVATE_VALUE}}"
          value={auth[field] ?? ''}
          classNames={{ input: 'mono' }}
          spellCheck={false}
          onChange={(e) => setAuth({ [field]: e.currentTarget.value })}
        />
      ))}
      {type === 'apiKey' && (
        <NativeSelect
          label="in"
          value={auth.in ?? 'header'}
          data={[
            { value: 'header', label: 'Header' },
            { value: 'query', label: 'Query' },
          ]}
          onChange={(e) => setAuth({ in: e.currentTarget.value })}
        />
      )}
      <Text size="xs" c="dimmed">
        공유 파일에는 변수 이름을 넣고, 실제 비밀값은 환경변수 패널의 개인 비밀값에 보관하세요.
      </Text>
    </Stack>
  );
}

function TestsTab({ request, edit }: TabProps) {
  const tests = request.tests ?? [];
  const extract = request.extract ?? [];
  return (
    <Stack gap="sm">
      <Caption title="응답 검사와 변수 추출" hint="각 요청의 추출값은 같은 Runner의 다음 요청에서 사용할 수 있어요." />
      <JsonListEditor label="검사 목록" value={tests} onChange={(list) => edit({ tests: list as RequestDoc['tests'] })} />
      <Button
        variant="light"
        size="compact-xs"
        leftSection={<IconPlus size={13} />}
        w="fit-content"
        onClick={() => edit({ tests: [...tests, { type: 'status', name: '상태 코드 200', expected: 200 }] })}
      >
        상태 코드 검사 추가
      </Button>
      <JsonListEditor label="추출 목록 · JSON 경로 → 변수" value={extract} onChange={(list) => edit({ extract: list as RequestDoc['extract'] })} />
      <Button
        variant="light"
        size="compact-xs"
        leftSection={<IconPlus size={13} />}
        w="fit-content"
        onClick={() => edit({ extract: [...extract, { path: '$.id', variable: 'RESOURCE_ID' }] })}
      >
        추출 추가
      </Button>
    </Stack>
  );
}

function ScriptsTab({ request, edit, controller, ui }: TabProps) {
  const scripts = request.scripts ?? {};
  return (
    <Stack gap="sm">
      <Checkbox
        size="xs"
        label="이 작업공간의 스크립트 실행 허용"
        checked={ui.snapshot?.workspace.scriptsEnabled === true}
        onChange={(e) => void controller.setScriptsEnabled(e.currentTarget.checked)}
      />
      <Text size="xs" c="dimmed">
        pm.test·Chai·환경변수·요청 변경을 지원해요. 파일·프로세스·외부 모듈·pm.sendRequest·setNextRequest는 지원하지 않아요. 시간 제한 2초.
      </Text>
      <Text size="xs" fw={600}>
        요청 전
      </Text>
      <CodeArea
        label="요청 전 스크립트"
        language="javascript"
        value={scripts.preRequest ?? ''}
        onChange={(preRequest) => edit({ scripts: { ...scripts, preRequest } })}
        minHeight={90}
      />
      <Text size="xs" fw={600}>
        응답 후 검사
      </Text>
      <CodeArea
        label="응답 후 스크립트"
        language="javascript"
        value={scripts.tests ?? ''}
        placeholder={'pm.test("성공", () => pm.response.to.have.status(200));'}
        onChange={(tests) => edit({ scripts: { ...scripts, tests } })}
        minHeight={90}
      />
    </Stack>
  );
}

function DocsTab({ request, edit }: TabProps) {
  const examples = request.examples ?? [];
  return (
    <Stack gap="sm">
      <Textarea
        label="설명"
        placeholder="이 요청의 목적과 사용 방법"
        value={request.description ?? ''}
        autosize
        minRows={2}
        onChange={(e) => edit({ description: e.currentTarget.value })}
      />
      <JsonListEditor
        label="Mock·웹 문서에서 사용할 응답 예시"
        value={examples}
        onChange={(list) => edit({ examples: list as RequestDoc['examples'] })}
      />
      <Button
        variant="light"
        size="compact-xs"
        leftSection={<IconPlus size={13} />}
        w="fit-content"
        onClick={() =>
          edit({ examples: [...examples, { name: '성공', status: '200', contentType: 'application/json', body: '{"ok":true}' }] })
        }
      >
        성공 예시 추가
      </Button>
    </Stack>
  );
}

function countOf(list: unknown): number {
  return Array.isArray(list) ? list.length : 0;
}

export interface TabSpec {
  id: EditorTab;
  label: string;
  count?: (request: RequestDoc) => number;
  Content: ComponentType<TabProps>;
}

export const EDITOR_TABS: TabSpec[] = [
  { id: 'params', label: 'Params', count: (r) => countOf(r.query), Content: ParamsTab },
  { id: 'headers', label: 'Headers', count: (r) => countOf(r.headers), Content: HeadersTab },
  { id: 'body', label: 'Body', Content: BodyTab },
  { id: 'auth', label: 'Auth', Content: AuthTab },
  { id: 'tests', label: 'Tests', count: (r) => countOf(r.tests), Content: TestsTab },
  { id: 'scripts', label: 'Scripts', Content: ScriptsTab },
  { id: 'docs', label: '설명·예시', Content: DocsTab },
  { id: 'settings', label: '설정', Content: SettingsTab },
];

export type { Pair };
