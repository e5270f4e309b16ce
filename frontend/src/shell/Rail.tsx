// The left rail: brand, workspace, collection and history tabs, search, the
// request list (drawn in windows, see RequestList), Git and help.
import { ActionIcon, Avatar, Badge, Button, Group, Text, TextInput, Tooltip, UnstyledButton } from '@mantine/core';
import { IconFolderOpen, IconFolderPlus, IconGitBranch, IconHelpCircle, IconPlus, IconSearch } from '@tabler/icons-react';
import { useCallback, useMemo, useState } from 'react';
import type { Snapshot } from '../rpc/types';
import type { Controller, UiState } from './controller';
import { VERSION } from './defaults';
import { BrandMark } from './Brand';
import { HistoryList } from './HistoryList';
import { railRows } from './railRows';
import { RequestList } from './RequestList';

function CollectionTree({
  controller,
  ui,
  snapshot,
}: {
  controller: Controller;
  ui: UiState;
  snapshot: Snapshot;
}) {
  const { requests, folders } = snapshot.workspace;
  // Folders the user closed, for this page's lifetime.
  const [closed, setClosed] = useState<ReadonlySet<string>>(() => new Set());
  const rows = useMemo(() => railRows(requests, folders, ui.search, closed), [requests, folders, ui.search, closed]);
  const onSelect = useCallback((id: string) => void controller.select(id), [controller]);
  const onAddToFolder = useCallback((id: string) => void controller.addRequest(id), [controller]);
  const onToggleFolder = useCallback((id: string) => {
    setClosed((last) => {
      const next = new Set(last);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);
  return (
    <div className="tree">
      <Group justify="space-between" className="tree-head" wrap="nowrap">
        <Text size="xs" fw={700} c="dimmed">
          요청 모음
        </Text>
        <Group gap={2} wrap="nowrap">
          <Tooltip label="폴더 추가">
            <ActionIcon variant="subtle" color="gray" size="sm" aria-label="폴더 추가" onClick={() => void controller.addFolder()}>
              <IconFolderPlus size={15} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="요청 추가">
            <ActionIcon variant="subtle" color="gray" size="sm" aria-label="요청 추가" onClick={() => void controller.addRequest()}>
              <IconPlus size={15} />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Group>
      {requests.length === 0 ? (
        <div className="tree-empty">
          <Text size="sm" c="dimmed">
            요청을 추가하거나 명세를 가져와 보세요.
          </Text>
          <Button size="xs" variant="light" mt={8} onClick={() => void controller.addRequest()}>
            새 요청
          </Button>
        </div>
      ) : (
        <RequestList
          rows={rows}
          selectedId={ui.selectedId}
          onSelect={onSelect}
          onToggleFolder={onToggleFolder}
          onAddToFolder={onAddToFolder}
        />
      )}
    </div>
  );
}

export function Rail({ controller, ui }: { controller: Controller; ui: UiState }) {
  const snapshot = ui.snapshot!;
  const workspace = snapshot.workspace;
  const git = snapshot.git;
  const repo = Boolean(git?.repository);
  const gitCaption = ui.autoGit ? '30초마다 자동 공유' : repo ? '자료 저장소 연결됨' : '설치용 Git과 별도 관리';
  return (
    <nav className="rail" aria-label="작업공간">
      <div className="brand">
        <BrandMark />
        <div>
          <Text fw={700} size="sm" lh={1.2}>
            Corvane
          </Text>
          <Text size="10px" c="dimmed" lh={1.2} style={{ letterSpacing: '0.08em' }}>
            LOCAL WORKBENCH
          </Text>
        </div>
      </div>
      <Group justify="space-between" px={12} mt={4} wrap="nowrap">
        <Text size="10px" fw={700} c="dimmed" style={{ letterSpacing: '0.08em' }}>
          WORKSPACE
        </Text>
        <Button
          size="compact-xs"
          variant="subtle"
          color="gray"
          leftSection={<IconFolderOpen size={13} />}
          onClick={() => void controller.openWorkspace()}
        >
          작업공간 열기
        </Button>
      </Group>
      <UnstyledButton className="workspace-button" onClick={() => controller.openModal('workspace')}>
        <Avatar size={30} radius="sm" color="indigo" variant="filled">
          {Array.from(workspace.name)[0] ?? '?'}
        </Avatar>
        <div style={{ minWidth: 0 }}>
          <Text size="sm" fw={600} truncate>
            {workspace.name}
          </Text>
          <Text size="xs" c="dimmed" truncate>
            {snapshot.directory ? '로컬 폴더 연결됨' : '저장 전 작업공간'}
          </Text>
        </div>
      </UnstyledButton>
      <div className="side-tabs" role="tablist">
        <button role="tab" aria-selected={ui.sideTab === 'collection'} onClick={() => controller.setSideTab('collection')}>
          컬렉션{' '}
          <Badge size="xs" variant="light" color="gray">
            {workspace.requests.length}
          </Badge>
        </button>
        <button role="tab" aria-selected={ui.sideTab === 'history'} onClick={() => controller.setSideTab('history')}>
          기록
        </button>
      </div>
      <div className="rail-search">
        <TextInput
          aria-label="요청 검색…"
          placeholder="요청 검색…"
          leftSection={<IconSearch size={14} />}
          value={ui.search}
          onChange={(event) => controller.setSearch(event.currentTarget.value)}
        />
      </div>
      <div className="rail-scroll">
        {ui.sideTab === 'collection' ? (
          <CollectionTree controller={controller} ui={ui} snapshot={snapshot} />
        ) : (
          <HistoryList controller={controller} snapshot={snapshot} />
        )}
      </div>
      <div className="rail-bottom">
        <UnstyledButton className="rail-link" onClick={() => controller.openModal('git')}>
          <IconGitBranch size={16} />
          <div style={{ minWidth: 0, flex: 1 }}>
            <Text size="sm" truncate>
              {repo && git?.branch ? git.branch : 'Git 공유 연결'}
            </Text>
            <Text size="xs" c="dimmed" truncate>
              {gitCaption}
            </Text>
          </div>
          {repo && <span className="dot online" aria-label="연결됨" />}
        </UnstyledButton>
        <UnstyledButton className="rail-link" onClick={() => controller.openModal('help')}>
          <IconHelpCircle size={16} />
          <Text size="sm" style={{ flex: 1 }}>
            도움말·AI 연결
          </Text>
          <Text size="xs" c="dimmed">
            {VERSION}
          </Text>
        </UnstyledButton>
      </div>
    </nav>
  );
}
