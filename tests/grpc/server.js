// A loopback gRPC server for Corvane's tests. Prints {"port": n} on its first
// output line once it listens on 127.0.0.1, and exits when its standard input
// closes. Options: --reflection (serve the reflection service, v1 and v1alpha);
// --tls <certificate file> <key file> (serve TLS with that certificate).
'use strict';
const path = require('node:path');
const grpc = require('@grpc/grpc-js');
const protoLoader = require('@grpc/proto-loader');

const protos = path.join(__dirname, 'protos');
const definition = protoLoader.loadSync('corvane/test/echo.proto', {
  includeDirs: [protos],
  keepCase: false,
  longs: String,
  defaults: true,
});
const loaded = grpc.loadPackageDefinition(definition);
const echo = loaded.corvane.test.Echo;

// Metadata as a plain object, name -> values joined by ",", binary values as hex.
function metadataObject(metadata) {
  const out = {};
  for (const [name, values] of Object.entries(metadata.getMap())) {
    const all = metadata.get(name).map((v) => (Buffer.isBuffer(v) ? 'hex:' + v.toString('hex') : String(v)));
    out[name] = all.join(',');
    void values;
  }
  return out;
}

function replyMetadata(call, prefix) {
  const md = new grpc.Metadata();
  for (const [name, value] of Object.entries(metadataObject(call.metadata))) {
    if (name.startsWith('x-') && !name.endsWith('-bin')) md.set(prefix + name.slice(2), value);
  }
  return md;
}

const handlers = {
  Say(call, callback) {
    call.sendMetadata(replyMetadata(call, 'x-echo-'));
    const request = call.request;
    const text = request.pad > 0 ? 'x'.repeat(request.pad) : request.text;
    const trailer = replyMetadata(call, 'x-trailer-');
    trailer.set('x-blob-bin', Buffer.from([0, 1, 2, 0xff]));
    // Binary request metadata comes back as binary trailers.
    for (const [name, value] of Object.entries(call.metadata.getMap())) {
      if (name.startsWith('x-') && name.endsWith('-bin')) trailer.set('x-trailer-' + name.slice(2), value);
    }
    callback(null, { text, count: 1, flag: false, metadata: metadataObject(call.metadata), at: request.at }, trailer);
  },
  Count(call) {
    const { count, delayMs, failCode } = call.request;
    let sent = 0;
    let timer = null;
    call.on('cancelled', () => clearTimeout(timer));
    const next = () => {
      if (call.cancelled) return;
      if (count >= 0 && sent >= count) {
        if (failCode) call.emit('error', { code: failCode, details: 'stream failed' });
        else call.end();
        return;
      }
      sent += 1;
      call.write({ text: 'message ' + sent, count: sent });
      timer = setTimeout(next, delayMs);
    };
    next();
  },
  Fail(call, callback) {
    const { code, message } = call.request;
    callback({ code, details: message });
  },
  Chat(call) {
    call.on('data', (m) => call.write({ text: m.text }));
    call.on('end', () => call.end());
  },
  Upload(call, callback) {
    let n = 0;
    call.on('data', () => { n += 1; });
    call.on('end', () => callback(null, { count: n }));
  },
};

const server = new grpc.Server();
server.addService(echo.service, handlers);
if (process.argv.includes('--reflection')) {
  const { ReflectionService } = require('@grpc/reflection');
  new ReflectionService(definition).addToServer(server);
}
let credentials = grpc.ServerCredentials.createInsecure();
const tls = process.argv.indexOf('--tls');
if (tls >= 0) {
  const fs = require('node:fs');
  const [cert, key] = process.argv.slice(tls + 1, tls + 3).map((file) => fs.readFileSync(file));
  credentials = grpc.ServerCredentials.createSsl(null, [{ cert_chain: cert, private_key: key }]);
}
server.bindAsync('127.0.0.1:0', credentials, (error, port) => {
  if (error) {
    process.stderr.write(String(error) + '\n');
    process.exit(1);
  }
  process.stdout.write(JSON.stringify({ port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
