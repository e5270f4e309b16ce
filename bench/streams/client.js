// The peer of the stream benchmark: connects `runs` times in a row and only
// counts what arrives, `per_run` messages a connection, like Corvane's runs
// that stop at their message limit. Prints {"messages", "ms", "cpuMs", "rssMb"}
// (cpuMs: processor time over the runs alone).
'use strict';
const EventSource = require('eventsource');
const WebSocket = require('ws');

const [kind, port, runs, perRun] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4]), Number(process.argv[5])];

function sseRun() {
  return new Promise((resolve, reject) => {
    let n = 0;
    const es = new EventSource(`http://127.0.0.1:${port}/sse/flood?n=${perRun}&data=hello`);
    es.onmessage = () => {
      if (++n === perRun) {
        es.close();
        resolve(n);
      }
    };
    es.onerror = (e) => {
      es.close();
      n === perRun ? resolve(n) : reject(new Error(`sse error after ${n}`));
    };
  });
}

function wsRun() {
  return new Promise((resolve, reject) => {
    let n = 0;
    const ws = new WebSocket(`ws://127.0.0.1:${port}/flood?n=${perRun}&text=hello`);
    ws.on('message', () => {
      if (++n === perRun) {
        ws.terminate();
        resolve(n);
      }
    });
    ws.on('error', reject);
  });
}

(async () => {
  const cpuStarted = process.cpuUsage();
  const started = process.hrtime.bigint();
  let total = 0;
  for (let i = 0; i < runs; i++) total += await (kind === 'sse' ? sseRun() : wsRun());
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  const cpu = process.cpuUsage(cpuStarted);
  const cpuMs = (cpu.user + cpu.system) / 1000;
  console.log(JSON.stringify({ messages: total, ms, cpuMs, rssMb: process.memoryUsage().rss / 1048576 }));
})();
