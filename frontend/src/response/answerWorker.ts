// The worker that fetches large answers of the core: reading and parsing a
// response of tens of megabytes happens here, so the page keeps painting and
// answering input while it arrives. It speaks the web host's protocol only
// (POST /rpc with the page's token); the desktop binding lives on the page.
import { webCall } from '../rpc/client';
import { pack } from './transfer';

export interface AnswerRequest {
  id: number;
  method: string;
  params: Record<string, unknown>;
  token: string;
}

export type AnswerReply =
  | { id: number; ok: true; packed: import('./transfer').Packed; received: number }
  | { id: number; ok: false; error: string };

interface WorkerScope {
  onmessage: ((event: MessageEvent<AnswerRequest>) => void) | null;
  postMessage(message: AnswerReply, transfer?: Transferable[]): void;
}
const scope = self as unknown as WorkerScope;

scope.onmessage = async ({ data }) => {
  const { id, method, params, token } = data;
  // When the answer's head arrived, in the page's clock (epoch milliseconds).
  let received = 0;
  const timedFetch = async (url: string, init: RequestInit) => {
    const response = await fetch(url, init);
    received = performance.timeOrigin + performance.now();
    return response;
  };
  try {
    const result = await webCall(timedFetch, () => token)(method, params);
    const { packed, transfer } = pack(result);
    scope.postMessage({ id, ok: true, packed, received }, transfer);
  } catch (error) {
    scope.postMessage({ id, ok: false, error: error instanceof Error ? error.message : String(error) });
  }
};
