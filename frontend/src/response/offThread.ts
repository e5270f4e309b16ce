// Sends the calls whose answers can be very large (`get_response` with a body
// of up to 10 MiB) through a worker in the web host, so neither reading nor
// parsing the answer blocks the page. Every other call, and every call in the
// desktop host (whose binding exists only on the page), goes straight through.
// When the worker cannot run, the calls fall back to the page's own channel.
import { isDesktop, sessionToken, type Params, type RpcCall } from '../rpc/client';
import type { AnswerReply, AnswerRequest } from './answerWorker';
import { unpack } from './transfer';

export const OFF_THREAD_METHODS = new Set(['get_response']);

// Marks in the page's performance timeline, for the benchmark and the
// browser's performance panel: the answer's head arrived, and the call returned.
export const MARK_RECEIVED = 'corvane:answer-received';
export const MARK_RETURNED = 'corvane:answer-returned';

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
  method: string;
  params: Params;
}

export function withOffThreadAnswers(rpc: RpcCall, makeWorker: () => Worker = defaultWorker): RpcCall {
  if (isDesktop() || typeof Worker === 'undefined') return rpc;
  let worker: Worker | null = null;
  let broken = false;
  let next = 1;
  const pending = new Map<number, Pending>();

  const giveUp = () => {
    broken = true;
    worker?.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const call of waiting) rpc(call.method, call.params).then(call.resolve, call.reject);
  };

  const start = (): Worker | null => {
    if (worker || broken) return worker;
    try {
      worker = makeWorker();
    } catch {
      broken = true;
      return null;
    }
    worker.onerror = (event) => {
      event.preventDefault();
      giveUp();
    };
    worker.onmessage = async ({ data }: MessageEvent<AnswerReply>) => {
      const call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      if (!data.ok) {
        call.reject(new Error(data.error));
        return;
      }
      mark(MARK_RECEIVED, data.received - performance.timeOrigin);
      try {
        const value = await unpack(data.packed);
        mark(MARK_RETURNED);
        call.resolve(value);
      } catch (error) {
        call.reject(error instanceof Error ? error : new Error(String(error)));
      }
    };
    return worker;
  };

  return (method, params = {}) => {
    if (!OFF_THREAD_METHODS.has(method)) return rpc(method, params);
    const target = start();
    if (!target) return rpc(method, params);
    return new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject, method, params });
      const request: AnswerRequest = { id, method, params, token: sessionToken() };
      target.postMessage(request);
    });
  };
}

function mark(name: string, startTime?: number): void {
  try {
    performance.mark(name, startTime === undefined ? undefined : { startTime: Math.max(0, startTime) });
  } catch {
    // Marks are a diagnostic; a browser without them shows the answer all the same.
  }
}

function defaultWorker(): Worker {
  return new Worker(new URL('./answerWorker.ts', import.meta.url), { type: 'module' });
}
