import { Button, Group, Stack, Text, Title } from '@mantine/core';
import type { Controller } from './controller';

export function Welcome({ controller }: { controller: Controller }) {
  return (
    <div className="welcome">
      <Stack align="center" gap="xs">
        <Title order={3}>첫 요청을 만들어 볼까요?</Title>
        <Text c="dimmed" size="sm">
          로컬 파일로 시작하고, Git으로 함께 작업하세요.
        </Text>
        <Group mt="sm">
          <Button onClick={() => void controller.addRequest()}>요청 만들기</Button>
          <Button variant="default" onClick={() => controller.openModal('import')}>
            명세 가져오기
          </Button>
        </Group>
      </Stack>
    </div>
  );
}
