// A loopback WebSocket server for the stream benchmark that is never the
// slow side: /flood?n=N&text=T answers with N text frames built once and
// written in one piece, so the time measured is the client's own reading and
// recording. (tests/streams/server.js sends frame by frame, and on a small
// machine its sending is what both clients wait for.) Prints {"port": N} and
// exits when its standard input closes. Listens on 127.0.0.1 only.
'use strict';
const http = require('http');
const { WebSocketServer } = require('ws');

const server = http.createServer((req, res) => {
  res.writeHead(404);
  res.end();
});
const wss = new WebSocketServer({ noServer: true });

function frames(n, text) {
  const payload = Buffer.from(text);
  const header = payload.length < 126 ? Buffer.from([0x81, payload.length]) : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]);
  const one = Buffer.concat([header, payload]);
  return Buffer.concat(Array(n).fill(one));
}

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname !== '/flood') return socket.destroy();
  wss.handleUpgrade(req, socket, head, (ws) => {
    ws._socket.write(frames(Number(url.searchParams.get('n') || 1), url.searchParams.get('text') || 'x'));
  });
});

server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
