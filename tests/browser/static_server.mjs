// SPDX-License-Identifier: Apache-2.0
// A small static server for the browser tests: one folder on 127.0.0.1, a
// port the system picks, GET and HEAD only, nothing outside the folder, and a
// bound on the requests it answers, after which it closes by itself.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.wasm': 'application/wasm',
};

// Resolves to { url, requests, close() }; requests lists the paths asked for.
export function serveFolder(folder, { maxRequests = 500 } = {}) {
  const root = fs.realpathSync(folder);
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    if (requests.length >= maxRequests) server.close();
    const answer = (status, body, type = 'text/plain; charset=utf-8') => {
      response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      response.end(request.method === 'HEAD' ? undefined : body);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return answer(405, 'GET only\n');
    let file;
    try {
      const wanted = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
      file = fs.realpathSync(path.join(root, wanted.endsWith('/') ? wanted + 'index.html' : wanted));
    } catch {
      return answer(404, 'not found\n');
    }
    if (file !== root && !file.startsWith(root + path.sep)) return answer(404, 'not found\n');
    fs.readFile(file, (error, body) => {
      if (error) return answer(404, 'not found\n');
      answer(200, body, TYPES[path.extname(file)] || 'application/octet-stream');
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        requests,
        close: () => new Promise((done) => {
          server.close(() => done());
          server.closeAllConnections?.();
        }),
      });
    });
  });
}
