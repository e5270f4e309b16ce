// The Git modal: the data repository and its credentials, clone and init,
// sync and status, automatic sharing, and resolving conflicts file by file.
import { Alert, Button, Card, Checkbox, Group, PasswordInput, Stack, Text, TextInput, Title } from '@mantine/core';
import { IconFolder, IconGitMerge } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { CodeArea } from '../code/lazy';
import { AUTHOR_KEY, EMAIL_KEY, localValue, type GitFields } from '../shell/controller';
import type { PanelProps } from './types';

export const MSG_CREDENTIALS_SAVED = 'Git 인증 정보를 이 PC의 운영체제 비밀값 저장소에 보관했어요.';

interface Editing {
  path: string;
  content: string;
}

export function GitPanel({ controller, ui }: PanelProps) {
  const snapshot = ui.snapshot!;
  const git = snapshot.git ?? {};
  const [url, setUrl] = useState(git.remote ?? '');
  const [directory, setDirectory] = useState(snapshot.directory);
  const [authorName, setAuthorName] = useState(() => localValue(AUTHOR_KEY));
  const [authorEmail, setAuthorEmail] = useState(() => localValue(EMAIL_KEY));
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [editing, setEditing] = useState<Editing | null>(null);

  // A folder or remote learned from a call (clone, init) fills an empty field.
  useEffect(() => setDirectory((d) => d || snapshot.directory), [snapshot.directory]);
  useEffect(() => setUrl((u) => u || (git.remote ?? '')), [git.remote]);

  const fields = (): GitFields => ({ directory: directory.trim(), url: url.trim(), authorName: authorName.trim(), authorEmail: authorEmail.trim() });
  const conflicts = git.conflicts ?? [];
  // An editor for a path that is no longer in conflict has nothing left to apply.
  const open = editing && conflicts.includes(editing.path) ? editing : null;

  const resolve = async (path: string, choice: 'ours' | 'theirs' | 'manual', content?: string) => {
    const extra = content === undefined ? { path, choice } : { path, choice, content };
    if ((await controller.git('git_resolve', fields(), extra)) && open?.path === path) setEditing(null);
  };

  return (
    <Stack gap="sm">
      <Card withBorder padding="sm" className="panel-info">
        <Text fw={700} size="sm">
          API 자료 전용 Git
        </Text>
        <Text size="sm" c="dimmed">
          작업 그룹이 함께 쓸 자료 저장소 하나를 정해 주소를 넣으세요. 이 저장소는 프로그램을 설치한 저장소나 그 로그인과 관계가 없어요.
        </Text>
      </Card>

      <div className="panel-grid">
        <TextInput label="자료 저장소 주소" placeholder="https://git.example.com/team/api-workspace.git" value={url} onChange={(e) => setUrl(e.currentTarget.value)} classNames={{ input: 'mono' }} />
        <Group gap={6} align="end" wrap="nowrap">
          <TextInput label="로컬 작업 폴더" value={directory} onChange={(e) => setDirectory(e.currentTarget.value)} classNames={{ input: 'mono' }} style={{ flex: 1 }} />
          <Button
            variant="default"
            leftSection={<IconFolder size={14} />}
            onClick={async () => {
              const chosen = await controller.chooseDirectory();
              if (chosen) setDirectory(chosen);
            }}
          >
            선택
          </Button>
        </Group>
        <TextInput label="커밋 작성자" placeholder="이름" value={authorName} onChange={(e) => setAuthorName(e.currentTarget.value)} />
        <TextInput label="이메일" placeholder="name@example.com" value={authorEmail} onChange={(e) => setAuthorEmail(e.currentTarget.value)} />
        <TextInput label="HTTPS 사용자 이름" value={username} onChange={(e) => setUsername(e.currentTarget.value)} />
        <PasswordInput label="접근 토큰 · 비밀번호" value={password} onChange={(e) => setPassword(e.currentTarget.value)} />
      </div>

      <Group gap="xs">
        <Button
          variant="default"
          disabled={ui.busy}
          onClick={async () => {
            if (await controller.setGitCredentials(url.trim(), username, password)) {
              setPassword('');
              controller.showToast(MSG_CREDENTIALS_SAVED);
            }
          }}
        >
          개인 인증 보관
        </Button>
        <Button variant="default" disabled={ui.busy} onClick={() => void controller.gitClone(fields())}>
          기존 저장소 복제
        </Button>
        <Button variant="default" disabled={ui.busy} onClick={() => void controller.git('git_init', fields())}>
          현재 작업 연결
        </Button>
      </Group>

      <div className="git-status" role="status" aria-label="Git 상태">
        <span className={`dot${git.repository ? ' online' : ''}`} />
        <span className="mono">{git.branch || '연결 전'}</span>
        <span>보낼 커밋 {git.ahead ?? 0}</span>
        <span>받을 커밋 {git.behind ?? 0}</span>
        <span>변경 {git.managedChanges?.length ?? 0}</span>
      </div>

      <Group gap="xs">
        <Button disabled={ui.busy} onClick={() => void controller.git('git_sync', fields())}>
          저장하고 올리기·받기
        </Button>
        <Button variant="default" disabled={ui.busy} onClick={() => void controller.git('git_status', fields())}>
          상태 확인
        </Button>
        <Checkbox
          label="30초마다 자동 공유"
          checked={ui.autoGit}
          disabled={!git.repository}
          onChange={(e) => controller.setAutoGit(e.currentTarget.checked)}
        />
      </Group>
      <Text size="xs" c="dimmed">
        공유 파일만 커밋해요. 강제 덮어쓰기는 하지 않으며, 충돌·인증 오류가 나면 자동 공유를 멈춥니다. 인증값은 운영체제 비밀값 저장소에 보관합니다.
      </Text>
      {git.reason && (
        <Alert variant="light" color="blue" role="note">
          {git.reason}
        </Alert>
      )}

      {conflicts.length > 0 && (
        <section className="panel-section" aria-label="충돌 해결">
          <Title order={5}>
            <IconGitMerge size={16} style={{ verticalAlign: -2 }} /> 충돌 해결
          </Title>
          <ul className="conflict-list">
            {conflicts.map((path) => (
              <li key={path} className="conflict-row" data-path={path} data-editing={open?.path === path || undefined}>
                <span className="mono">{path}</span>
                <Group gap={4} wrap="nowrap">
                  <Button size="compact-sm" variant="default" disabled={ui.busy} onClick={() => void resolve(path, 'ours')}>
                    내 변경
                  </Button>
                  <Button size="compact-sm" variant="default" disabled={ui.busy} onClick={() => void resolve(path, 'theirs')}>
                    받은 변경
                  </Button>
                  <Button
                    size="compact-sm"
                    variant="subtle"
                    disabled={ui.busy}
                    onClick={async () => {
                      const content = await controller.readConflict(path);
                      if (content !== null) setEditing({ path, content });
                    }}
                  >
                    직접 편집
                  </Button>
                </Group>
              </li>
            ))}
          </ul>
          {open && (
            <Stack gap={6} mt={6}>
              <Text size="xs" c="dimmed">
                직접 편집 · <span className="mono">{open.path}</span>
              </Text>
              <CodeArea label={open.path} value={open.content} onChange={(content) => setEditing({ path: open.path, content })} minHeight={200} maxHeight={420} />
              <Group>
                <Button size="compact-sm" disabled={ui.busy} onClick={() => void resolve(open.path, 'manual', open.content)}>
                  편집한 내용 적용
                </Button>
              </Group>
            </Stack>
          )}
          <Group mt="sm" gap="sm" align="center">
            <Button color="red" variant="light" disabled={ui.busy} onClick={() => void controller.git('git_abort', fields())}>
              이번 병합 취소
            </Button>
            <Text size="xs" c="dimmed">
              충돌을 모두 해결한 뒤 올리기·받기를 다시 눌러 완료하세요.
            </Text>
          </Group>
        </section>
      )}
    </Stack>
  );
}
