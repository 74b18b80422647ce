#!/usr/bin/env node
// A small static server for the built page: node serve.js [FOLDER] [PORT].
// It serves files only from FOLDER, on 127.0.0.1 (WebHID needs a secure
// context, which localhost is), and prints the page's address. The page needs
// no special headers (it uses no threads); the policy below repeats the
// page's own, and a real host may send the same.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.hex': 'text/plain; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};
const POLICY = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; " +
  "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

function serve(root, port, host = '127.0.0.1') {
  root = path.resolve(root);
  const server = http.createServer((request, response) => {
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    // HEAD is answered as GET, with the same headers and no body: a link
    // checker or a cache asks that way.
    const head = request.method === 'HEAD';
    if (request.method !== 'GET' && !head) {
      response.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(root, path.normalize(name));
    if (!file.startsWith(root + path.sep)) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, body) => {
      if (error) {
        const text = 'not found\n';
        response.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': text.length });
        response.end(head ? undefined : text);
        return;
      }
      response.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Length': body.length,
        'Content-Security-Policy': POLICY,
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-cache',
      });
      response.end(head ? undefined : body);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}

module.exports = { serve };

if (require.main === module) {
  const root = process.argv[2] || path.join(__dirname, '..', 'build-web', 'web', 'site');
  const port = Number(process.argv[3] || 8480);
  serve(root, port).then((server) => {
    const { port: bound } = server.address();
    console.log(`Halvor's page: http://127.0.0.1:${bound}/  (simulated device: http://127.0.0.1:${bound}/?simulate)`);
    console.log('Ctrl-C stops the server.');
  }, (error) => {
    console.error(`cannot serve on port ${port}: ${error.message}`);
    process.exit(1);
  });
}
