// Loopback WebSocket and server-sent-event server for Corvane's streaming
// tests and benchmarks. Prints {"port": N} on its first line and exits when
// its standard input closes. Listens on 127.0.0.1 only.
'use strict';
const http = require('http');
const net = require('net');
const { WebSocketServer } = require('ws');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const server = http.createServer();
const wss = new WebSocketServer({
  noServer: true,
  maxPayload: 64 << 20,
  handleProtocols: (protocols) => (protocols.size ? [...protocols][0] : false),
});

// WebSocket behaviours by path.
const wsRoutes = {
  '/echo': (ws) => ws.on('message', (data, binary) => ws.send(data, { binary })),
  '/close': (ws, q) => {
    ws.send('bye');
    const code = q.get('code');
    if (code === 'none') setTimeout(() => ws._socket.destroy(), 50);
    else setTimeout(() => ws.close(Number(code), 'closing'), 50);
  },
  '/send': (ws, q) => {
    const n = Number(q.get('n') || 1);
    const text = q.get('text') || 'm';
    for (let i = 0; i < n; i++) ws.send(`${text}${i}`);
  },
  '/binary': (ws, q) => ws.send(Buffer.from(q.get('data') || '', 'utf8'), { binary: true }),
  '/size': (ws, q) => ws.send('x'.repeat(Number(q.get('n')))),
  '/headers': (ws, q, req) => ws.send(JSON.stringify(req.headers)),
  '/silent': () => {},
  // Bench: n echo replies of the first message, as fast as the socket takes them.
  '/flood': async (ws, q) => {
    const n = Number(q.get('n') || 1);
    const text = q.get('text') || 'x';
    for (let i = 0; i < n; i++) {
      ws.send(text);
      if (ws.bufferedAmount > 1 << 20) await new Promise((r) => setTimeout(r, 1));
      if (ws.readyState !== 1) return;
    }
  },
};

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/refuse') {
    const body = `forbidden ${req.headers['authorization'] || ''}`;
    socket.end(`HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nX-Reason: ${req.headers['authorization'] || 'none'}\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
    return;
  }
  if (url.pathname === '/hang') return; // never answers the handshake
  const route = wsRoutes[url.pathname];
  if (!route) return socket.destroy();
  wss.handleUpgrade(req, socket, head, (ws) => route(ws, url.searchParams, req));
});

// Server-sent events. /sse writes each `c` parameter (hexadecimal bytes) as one chunk, `pause`
// ms apart; `status`, `ct` (content type), `trailer` (name:value) and `cut`
// (drop the connection instead of ending the body) shape the answer.
async function chunks(req, res, q) {
  const headers = { 'Content-Type': q.get('ct') ?? 'text/event-stream', 'Cache-Control': 'no-cache' };
  const trailer = q.get('trailer');
  if (trailer) headers['Trailer'] = trailer.split(':')[0];
  res.writeHead(Number(q.get('status') || 200), headers);
  const pause = Number(q.get('pause') || 0);
  for (const c of q.getAll('c')) {
    res.write(Buffer.from(c, 'hex'));
    if (pause) await sleep(pause);
  }
  if (q.get('cut')) return res.socket.destroy();
  if (q.get('hold')) return; // keeps the stream open
  if (trailer) res.addTrailers({ [trailer.split(':')[0]]: trailer.slice(trailer.indexOf(':') + 1) });
  res.end();
}

// Bench: n events as fast as the socket takes them.
async function flood(req, res, q) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream' });
  const n = Number(q.get('n') || 1);
  const data = q.get('size') ? 'x'.repeat(Number(q.get('size'))) : q.get('data') || 'x';
  let batch = '';
  for (let i = 0; i < n; i++) {
    batch += `id: ${i}\ndata: ${data}\n\n`;
    if (batch.length > 65536) {
      if (!res.write(batch)) await new Promise((r) => res.once('drain', r));
      batch = '';
    }
  }
  res.end(batch);
}

// A language-model style answer: the POSTed JSON's `prompt` streamed back
// word by word, then [DONE]. Request method and headers are echoed first.
function answer(req, res) {
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    if (req.method !== 'POST') {
      res.writeHead(405, { 'Content-Type': 'text/plain' });
      return res.end('POST only');
    }
    res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8' });
    res.write(`event: request\ndata: ${JSON.stringify({ method: req.method, type: req.headers['content-type'] || '' })}\n\n`);
    const words = (JSON.parse(body).prompt || '').split(' ');
    for (const w of words) res.write(`data: ${JSON.stringify({ delta: w })}\n\n`);
    res.end('data: [DONE]\n\n');
  });
}

server.on('request', (req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/proxy-count') return;
  if (url.pathname === '/sse') return chunks(req, res, url.searchParams);
  if (url.pathname === '/sse/flood') return flood(req, res, url.searchParams);
  if (url.pathname === '/sse/answer') return answer(req, res);
  res.writeHead(404);
  res.end();
});

// A CONNECT proxy that counts tunnels: /proxy-count on the same port answers how many.
let tunnels = 0;
server.on('connect', (req, client, head) => {
  const [host, port] = req.url.split(':');
  if (host !== '127.0.0.1' && host !== 'localhost') {
    client.end('HTTP/1.1 403 Forbidden\r\n\r\n');
    return;
  }
  tunnels++;
  const upstream = net.connect(Number(port), '127.0.0.1', () => {
    client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  upstream.on('error', () => client.destroy());
  client.on('error', () => upstream.destroy());
});
server.prependListener('request', (req, res) => {
  if (req.url === '/proxy-count') {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end(String(tunnels));
  }
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
