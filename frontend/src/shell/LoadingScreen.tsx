import { Button, Group, PasswordInput, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { isDesktop, storeToken } from '../rpc/client';
import { BrandMark } from './Brand';

// Shown until the first snapshot arrives; with an error in a browser it asks
// for the web access key.
export function LoadingScreen({ error }: { error: string }) {
  const [key, setKey] = useState('');
  const connect = () => {
    storeToken(key);
    window.location.reload();
  };
  return (
    <div className="loading">
      <Stack align="center" gap="sm">
        <BrandMark size={44} />
        <Text fw={700} size="lg">
          Corvane
        </Text>
        {error ? (
          <Text c="red" size="sm" role="alert">
            {error}
          </Text>
        ) : (
          <Text c="dimmed" size="sm">
            로컬 작업공간을 열고 있어요…
          </Text>
        )}
        {error && !isDesktop() && (
          <form
            onSubmit={(event) => {
              event.preventDefault();
              connect();
            }}
          >
            <Group gap="xs" align="flex-end">
              <PasswordInput
                aria-label="웹 접속 키"
                placeholder="웹 접속 키"
                value={key}
                onChange={(event) => setKey(event.currentTarget.value)}
                w={260}
                autoFocus
              />
              <Button type="submit">연결</Button>
            </Group>
          </form>
        )}
      </Stack>
    </div>
  );
}
