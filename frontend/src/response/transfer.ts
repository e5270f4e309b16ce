// How a large run result crosses from the worker that fetched it to the page.
// A long body travels as UTF-8 bytes in a transferred buffer: moving the
// buffer is free and decoding it is one fast pass, where cloning a string of
// many megabytes costs the receiving thread far more. Short bodies, and
// bodies that are not well-formed UTF-16 (which the bytes could not carry
// exactly), travel as they are.
import type { RunResult } from '../rpc/types';

// Below this many characters the body is cloned with the rest of the result.
export const BYTES_FROM = 64 * 1024;

export interface Packed {
  result: unknown;
  // The body's UTF-8 bytes, when it was moved out of `result`.
  body?: ArrayBuffer;
}

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

function wellFormed(text: string): boolean {
  const native = (text as { isWellFormed?: () => boolean }).isWellFormed;
  return native ? native.call(text) : !LONE_SURROGATE.test(text);
}

export function pack(result: unknown): { packed: Packed; transfer: ArrayBuffer[] } {
  const record = result as RunResult | null;
  const body = record && typeof record === 'object' ? record.body : undefined;
  if (typeof body !== 'string' || body.length < BYTES_FROM || !wellFormed(body)) {
    return { packed: { result }, transfer: [] };
  }
  const { body: _moved, ...rest } = record as RunResult;
  const bytes = new TextEncoder().encode(body);
  const buffer = bytes.buffer as ArrayBuffer;
  return { packed: { result: rest, body: buffer }, transfer: [buffer] };
}

// Bytes decoded in one task: a few milliseconds of work even on a busy
// machine, so a 10 MiB body never blocks the page for long.
export const DECODE_CHUNK = 256 * 1024;

// Runs the next piece of work in a later task, ahead of timers (no 4 ms clamp).
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// The result again, its body decoded in chunks, each in a task of its own.
export async function unpack(packed: Packed, chunk = DECODE_CHUNK, yieldTask: () => Promise<void> = nextTask): Promise<unknown> {
  if (!packed.body) return packed.result;
  const bytes = new Uint8Array(packed.body);
  const decoder = new TextDecoder();
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += chunk) {
    if (at > 0) await yieldTask();
    parts.push(decoder.decode(bytes.subarray(at, Math.min(at + chunk, bytes.length)), { stream: true }));
  }
  parts.push(decoder.decode());
  // Joining copies the whole text (about 70 ms for 10 MiB of Korean on a
  // quiet machine): a task of its own, and the caller's work with the result
  // (rendering it) starts in the next one, so neither adds to the other.
  await yieldTask();
  const body = parts.join('');
  await yieldTask();
  return { ...(packed.result as object), body };
}
