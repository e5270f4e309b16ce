// Start-up: read the state (retrying while the core comes up), then the shell.
// The first `get_state` is sent by the entry before React renders anything,
// so the answer and the script's own start-up overlap.
import { MantineProvider } from '@mantine/core';
import { useEffect, useMemo, useState } from 'react';
import { errorText, type RpcCall } from '../rpc/client';
import type { Snapshot } from '../rpc/types';
import { Controller } from './controller';
import { hostDialogs } from './dialogs';
import { LoadingScreen } from './LoadingScreen';
import { Shell } from './Shell';
import { theme } from './theme';

export const START_RETRIES = 30;
export const START_RETRY_MS = 200;

export function Root({ rpc, first }: { rpc: RpcCall; first: Promise<unknown> }) {
  const controller = useMemo(() => new Controller(rpc, hostDialogs(rpc)), [rpc]);
  const [error, setError] = useState('');
  const [ready, setReady] = useState(false);

  useEffect(() => {
    let stopped = false;
    (async () => {
      for (let attempt = 0; ; attempt++) {
        try {
          const snapshot = (await (attempt === 0 ? first : rpc('get_state'))) as Snapshot;
          if (stopped) return;
          controller.begin(snapshot);
          controller.startPolling();
          setReady(true);
          return;
        } catch (failure) {
          if (attempt >= START_RETRIES) {
            if (!stopped) setError(errorText(failure));
            return;
          }
          await new Promise((resolve) => setTimeout(resolve, START_RETRY_MS));
          if (stopped) return;
        }
      }
    })();
    return () => {
      stopped = true;
      controller.stop();
    };
  }, [rpc, first, controller]);

  return (
    <MantineProvider theme={theme} defaultColorScheme="auto">
      {ready ? <Shell controller={controller} /> : <LoadingScreen error={error} />}
    </MantineProvider>
  );
}
