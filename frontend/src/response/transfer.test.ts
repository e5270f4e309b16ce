import { describe, expect, it } from 'vitest';
import { BYTES_FROM, pack, unpack, type Packed } from './transfer';

// What the page receives is a structured clone of what the worker posted.
function crossed(packed: Packed): Packed {
  return structuredClone(packed);
}

const long = (unit: string) => unit.repeat(Math.ceil(BYTES_FROM / unit.length) + 1);

describe('answers crossing from the worker', () => {
  // Chunk sizes cut multi-byte characters and surrogate pairs at every
  // possible byte; the text must come back whole.
  it.each([
    ['ASCII JSON', long('{"id":9007199254740993,"f":1.0},')],
    ['Korean', long('도서 목록 ')],
    ['astral characters', long('a😀b𝄞')],
    ['line breaks and NUL', long('x\r\n\u0000y\n')],
  ])('a long body (%s) travels as bytes and decodes to the same text in chunks of any size', async (_name, body) => {
    const result = { id: 'r1', status: 200, body, headers: [{ key: 'a', value: 'b' }] };
    const { packed, transfer } = pack(result);
    expect(packed.body).toBeInstanceOf(ArrayBuffer);
    expect(transfer).toEqual([packed.body]);
    expect((packed.result as Record<string, unknown>).body).toBeUndefined();
    for (const chunk of [1, 2, 3, 7, 4096, 1 << 20]) {
      const back = await unpack(crossed(packed), chunk, async () => {});
      expect(back).toEqual(result);
    }
  });

  it.each([
    ['a short body', { id: 'r1', body: 'short' }],
    ['a lone surrogate, which UTF-8 cannot carry', { id: 'r1', body: long('a') + '\ud800' + 'b' }],
    ['no body', { id: 'r1', error: '요청 실패' }],
    ['a body that is not text', { id: 'r1', body: 5 }],
    ['no record at all', null],
  ])('%s travels as it is', async (_name, result) => {
    const { packed, transfer } = pack(result);
    expect(transfer).toEqual([]);
    expect(await unpack(crossed(packed))).toEqual(result);
  });
});
