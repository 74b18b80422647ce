// The static server the page is tried with: what it answers to each kind
// of request, on a folder of its own (no build, no browser needed).
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { serve } = require('../serve.js');

let server;
let folder;
before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'halvor-serve-'));
  fs.writeFileSync(path.join(folder, 'index.html'), '<!doctype html><p>page</p>\n');
  fs.writeFileSync(path.join(folder, 'halvor.0123abcd.wasm'), Buffer.from([0, 0x61, 0x73, 0x6d]));
  // Beside the folder, where "../" would reach.
  fs.writeFileSync(path.join(folder, '..', `${path.basename(folder)}-outside.txt`), 'outside\n');
  server = await serve(folder, 0);
});
after(async () => {
  await new Promise((resolve) => server.close(resolve));
  fs.rmSync(`${folder}-outside.txt`, { force: true });
  fs.rmSync(folder, { recursive: true, force: true });
});

function ask(method, name) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: server.address().port, method,
      path: name }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
        body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end();
  });
}

test('HEAD is answered as GET, with the same headers and no body', async () => {
  for (const name of ['/', '/index.html', '/halvor.0123abcd.wasm', '/missing.js']) {
    const get = await ask('GET', name);
    const head = await ask('HEAD', name);
    assert.strictEqual(head.status, get.status, name);
    for (const header of ['content-type', 'content-length', 'content-security-policy']) {
      assert.strictEqual(head.headers[header], get.headers[header], `${name}: ${header}`);
    }
    assert.strictEqual(Number(get.headers['content-length']), get.body.length, name);
    assert.strictEqual(head.body.length, 0, name);
  }
  const wasm = await ask('GET', '/halvor.0123abcd.wasm');
  assert.strictEqual(wasm.status, 200);
  assert.strictEqual(wasm.headers['content-type'], 'application/wasm');
  assert.strictEqual((await ask('GET', '/missing.js')).status, 404);
});

test('other methods are refused, and nothing outside the folder is served', async () => {
  for (const method of ['POST', 'PUT', 'DELETE']) {
    const answer = await ask(method, '/index.html');
    assert.strictEqual(answer.status, 405, method);
    assert.strictEqual(answer.headers.allow, 'GET, HEAD', method);
  }
  const outside = `${path.basename(folder)}-outside.txt`;
  for (const name of [`/../${outside}`, `/%2e%2e/${outside}`, '/%E0%A4%A']) {
    const answer = await ask('GET', name);
    assert.ok(answer.status === 404 || answer.status === 400, `${name}: ${answer.status}`);
    assert.doesNotMatch(answer.body.toString(), /outside/, name);
  }
});
