// The peer of the mock benchmark: a plain Node http server answering every
// request with the same fixed body and the same header fields as the mock.
// Prints its port on standard output once listening on 127.0.0.1.
'use strict';
const http = require('http');

const body = Buffer.from(process.env.BODY || 'ok\n');
const headers = {
  'Content-Type': 'application/json',
  'Content-Length': String(body.length),
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
  'Access-Control-Allow-Headers': '*',
  'Access-Control-Max-Age': '600',
  'X-Content-Type-Options': 'nosniff',
};

const server = http.createServer((request, response) => {
  request.resume();
  request.on('end', () => {
    response.writeHead(200, headers);
    response.end(body);
  });
});
server.keepAliveTimeout = 30000;
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on('SIGINT', () => server.close(() => process.exit(0)));
