// Loopback server the run-command benchmark sends its collection to.
//
//   GET  /items/<n>             -> 200 {"id": n+1, ...}
//   POST /items  {"prevId": n}  -> 201 {"id": n+1, ...}
//   GET  /__stats               -> {"requests", "chainBreaks", "badRequests"}, then resets them
//
// Every item request names the id the previous response returned, so the
// server sees whether each tool really fed the extracted value forward: a
// request whose number is not one more than the previous one counts as a
// chain break (a number of 0 starts a new chain). It listens on 127.0.0.1 on
// a free port and prints "port <n>" once it is ready.
'use strict';
const http = require('http');

let requests = 0;
let chainBreaks = 0;
let badRequests = 0;
let expected = 0;

function count(n) {
  requests++;
  if (n !== 0 && n !== expected) chainBreaks++;
  expected = n + 1;
}

function reply(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, {'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body)});
  res.end(body);
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const url = req.url;
    if (req.method === 'GET' && url === '/__stats') {
      reply(res, 200, {requests, chainBreaks, badRequests});
      requests = chainBreaks = badRequests = expected = 0;
      return;
    }
    const get = req.method === 'GET' && /^\/items\/(\d+)$/.exec(url);
    if (get) {
      const n = Number(get[1]);
      count(n);
      reply(res, 200, {id: n + 1, name: `item-${n + 1}`, kind: 'get', tags: ['bench', 'get']});
      return;
    }
    if (req.method === 'POST' && url === '/items') {
      let sent;
      try {
        sent = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        sent = null;
      }
      if (!sent || !Number.isInteger(sent.prevId)) {
        badRequests++;
        reply(res, 400, {error: 'body must be JSON with an integer prevId'});
        return;
      }
      count(sent.prevId);
      reply(res, 201, {id: sent.prevId + 1, name: sent.name, kind: 'post', tags: ['bench', 'post']});
      return;
    }
    badRequests++;
    reply(res, 404, {error: 'not found'});
  });
});

server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`port ${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
