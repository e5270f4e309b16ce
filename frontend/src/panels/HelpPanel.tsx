// The help modal: usage notes, the MCP client configuration and what the
// program covers.
import { Card, Stack, Text, Title } from '@mantine/core';
import { useEffect, useState } from 'react';
import { isDesktop } from '../rpc/client';
import { VERSION } from '../shell/defaults';
import { JsonBlock } from './Json';
import { desktopMcpConfig, webMcpConfig, type McpConfig } from './mcpConfig';
import type { PanelProps } from './types';

const NOTES: [string, React.ReactNode][] = [
  ['1. 요청 만들기', '메서드와 주소를 입력하고 Params·Headers·Body를 구성하세요. Ctrl/⌘+Enter로 실행하고 아래에서 응답을 확인해요.'],
  ['2. 폴더로 저장', '요청 하나가 YAML 파일 하나에 저장돼요. Git 패널에서 별도 자료 저장소를 연결하면 다른 PC·팀원과 함께 사용할 수 있어요.'],
  [
    '3. 비밀값 분리',
    <>
      환경변수의 개인 비밀값에 토큰을 보관하고 <code>{'{{TOKEN}}'}</code>으로 참조하세요. 공유 문서·파일에 실제 비밀값을 직접 적지 마세요.
    </>,
  ],
  ['4. 가져오기와 문서', 'OpenAPI·Swagger·Postman·cURL을 가져와 변환 안내를 확인하세요. Scripts는 검토 후 직접 허용해야 실행됩니다.'],
];

function useMcpConfig(controller: PanelProps['controller']): McpConfig | null | undefined {
  const [config, setConfig] = useState<McpConfig | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    if (!isDesktop()) {
      setConfig(webMcpConfig(window.location.origin));
      return;
    }
    controller
      .call('__kiv_status')
      .then((status) => live && setConfig(desktopMcpConfig(String((status as { executable?: unknown })?.executable ?? ''))))
      .catch(() => live && setConfig(null));
    return () => {
      live = false;
    };
  }, [controller]);
  return config;
}

export function HelpPanel({ controller }: PanelProps) {
  const config = useMcpConfig(controller);
  return (
    <Stack gap="md">
      <Card withBorder padding="sm">
        <Text fw={700}>Corvane {VERSION}</Text>
        <Text size="sm" c="dimmed">
          요청과 환경을 내 PC의 YAML 파일로 관리하고, Git으로 함께 쓰는 로컬 API 작업 도구예요.
        </Text>
      </Card>
      <div className="panel-grid">
        {NOTES.map(([title, text]) => (
          <Card withBorder padding="sm" key={title}>
            <Text fw={600} size="sm">
              {title}
            </Text>
            <Text size="sm" c="dimmed">
              {text}
            </Text>
          </Card>
        ))}
      </div>
      <section>
        <Title order={5}>외부 AI · 로컬 MCP</Title>
        <Text size="sm" c="dimmed" mb={6}>
          아래 설정을 MCP 클라이언트에 넣으면 AI 도구가 이 앱의 요청과 실행을 사용할 수 있어요. 첫 도구 요청 때 앱이 열려 있지 않으면 자동으로 열려요.
        </Text>
        {config === undefined ? null : config ? (
          <JsonBlock label="MCP 설정" value={config} />
        ) : (
          <Text size="sm">웹에서는 설치형 CLI에 remote 설정을 사용하세요. 서버의 접속 키가 필요합니다.</Text>
        )}
      </section>
      <section>
        <Title order={5}>호환 범위</Title>
        <Text size="sm">
          HTTP·GraphQL, WebSocket 텍스트, SSE, gRPC Unary·서버 스트리밍을 지원해요. multipart 파일 업로드·OAuth 토큰 발급 UI·gRPC 클라이언트/양방향 스트리밍·Postman 전체 스크립트 호환은 제외됩니다. TLS 인증서는 검증합니다. 응답은 10MiB, 스트림과 기록은 메모리 보호를 위해 일부만 보관해요.
        </Text>
        <Text size="sm" mt={6}>
          앱은 로그인 없이 오프라인으로 열립니다. 네트워크 요청·Git·접속 서버는 사용자가 지정한 경우에만 연결합니다. 내장 AI나 필수 클라우드는 없습니다.
        </Text>
      </section>
    </Stack>
  );
}
