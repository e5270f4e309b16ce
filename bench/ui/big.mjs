// Just under 10 MiB of UTF-8 JSON (the runner's response limit is 10 MiB),
// one line, with literals JSON.parse would change.
export function bigJson() {
  const items = [];
  let size = 2;
  for (let i = 0; size < 10 * 1024 * 1024 - 4096; i++) {
    const item = `{"id":${9007199254740993n + BigInt(i)},"name":"도서 ${i}","price":${i}.0,"tags":["a","b"],"ok":true}`;
    items.push(item);
    size += Buffer.byteLength(item) + 1;
  }
  return `[${items.join(',')}]`;
}
