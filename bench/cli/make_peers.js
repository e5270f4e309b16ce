// Writes the benchmark collection for the two peers, equivalent to the
// workspace that make_workspace writes for Corvane:
//   <out>/postman.json   a Postman v2.1 collection for newman
//   <out>/bruno/         a Bruno collection folder (bruno.json, one .bru per request)
//
// usage: node make_peers.js <out> <baseUrl> <count>
//
// Request i (0-based) alternates GET {{baseUrl}}/items/{{prevId}} (expects 200)
// and POST {{baseUrl}}/items with {"prevId": {{prevId}}, "name": "item-<i>"}
// (expects 201); each checks its status and that $.id equals i + 1, and copies
// $.id into prevId for the next request. The first request names item 0
// literally, so no tool depends on how its own variable scopes rank a starting
// value against an extracted one.
'use strict';
const fs = require('fs');
const path = require('path');

const [out, baseUrl, countText] = process.argv.slice(2);
const count = Number(countText);
if (!out || !baseUrl || !Number.isInteger(count) || count < 1) {
  console.error('usage: node make_peers.js <out> <baseUrl> <count>');
  process.exit(2);
}

function plan(i) {
  const get = i % 2 === 0;
  const idRef = i === 0 ? '0' : '{{prevId}}';
  return {
    name: `req-${String(i + 1).padStart(4, '0')}`,
    method: get ? 'GET' : 'POST',
    url: get ? `{{baseUrl}}/items/${idRef}` : '{{baseUrl}}/items',
    body: get ? null : `{"prevId": ${idRef}, "name": "item-${i}"}`,
    status: get ? 200 : 201,
    id: i + 1,
  };
}

function postmanItem(p) {
  const request = {method: p.method, header: [], url: p.url};
  if (p.body !== null) {
    request.header.push({key: 'Content-Type', value: 'application/json'});
    request.body = {mode: 'raw', raw: p.body, options: {raw: {language: 'json'}}};
  }
  const exec = [
    `pm.test("status is ${p.status}", function () { pm.response.to.have.status(${p.status}); });`,
    'const body = pm.response.json();',
    `pm.test("$.id equals ${p.id}", function () { pm.expect(body.id).to.eql(${p.id}); });`,
    'pm.collectionVariables.set("prevId", body.id);',
  ];
  return {name: p.name, request, event: [{listen: 'test', script: {type: 'text/javascript', exec}}]};
}

function bruFile(p, seq) {
  const lines = [
    'meta {', `  name: ${p.name}`, '  type: http', `  seq: ${seq}`, '}', '',
    `${p.method.toLowerCase()} {`, `  url: ${p.url}`, `  body: ${p.body === null ? 'none' : 'json'}`, '  auth: none', '}', '',
  ];
  if (p.body !== null) lines.push('body:json {', `  ${p.body}`, '}', '');
  lines.push('vars:post-response {', '  prevId: res.body.id', '}', '');
  lines.push('assert {', `  res.status: eq ${p.status}`, `  res.body.id: eq ${p.id}`, '}', '');
  return lines.join('\n');
}

const plans = Array.from({length: count}, (_, i) => plan(i));

fs.mkdirSync(out, {recursive: true});
const collection = {
  info: {name: 'corvane-bench', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json'},
  variable: [{key: 'baseUrl', value: baseUrl}, {key: 'prevId', value: ''}],
  item: plans.map(postmanItem),
};
fs.writeFileSync(path.join(out, 'postman.json'), JSON.stringify(collection, null, 2));

const bruno = path.join(out, 'bruno');
fs.rmSync(bruno, {recursive: true, force: true});
fs.mkdirSync(path.join(bruno, 'environments'), {recursive: true});
fs.writeFileSync(path.join(bruno, 'bruno.json'),
                 JSON.stringify({version: '1', name: 'corvane-bench', type: 'collection', ignore: ['node_modules', '.git']}, null, 2));
fs.writeFileSync(path.join(bruno, 'environments', 'bench.bru'), `vars {\n  baseUrl: ${baseUrl}\n}\n`);
plans.forEach((p, i) => fs.writeFileSync(path.join(bruno, `${p.name}.bru`), bruFile(p, i + 1)));
