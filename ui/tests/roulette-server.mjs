// A stand-in for the program's local page server in the roulette page's tests: "/roulette" with the
// page, "/assets/..." with the files under ui/, and a scripted event stream on "/roulette/events".
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { uiDir } from './frame-harness.mjs';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.woff2': 'font/woff2' };

export async function startRouletteServer({ key = 'pk' } = {}) {
  const streams = new Set();
  const opened = [];
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const name = url.pathname;
    if (name === '/favicon.ico') {
      response.writeHead(204);
      return response.end();
    }
    if (name.startsWith('/assets/') && !name.includes('..')) {
      try {
        const body = await readFile(path.join(uiDir, decodeURIComponent(name.slice(8))));
        response.writeHead(200, { 'Content-Type': TYPES[path.extname(name)] ?? 'application/octet-stream' });
        return response.end(body);
      } catch {
        response.writeHead(404);
        return response.end('not found');
      }
    }
    if (url.searchParams.get('k') !== key) {
      response.writeHead(403);
      return response.end('no');
    }
    if (name === '/roulette') {
      response.writeHead(200, { 'Content-Type': TYPES['.html'] });
      return response.end(await readFile(path.join(uiDir, 'roulette/roulette.html')));
    }
    if (name === '/roulette/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      response.write(':\n\n');
      streams.add(response);
      opened.push(Date.now());
      request.on('close', () => streams.delete(response));
      return;
    }
    response.writeHead(404);
    response.end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: (extra = '') => `${base}/roulette?k=${key}${extra}`,
    base,
    streams,
    opened,
    // Sends one message (an object is written as JSON) to every open stream.
    send(message) {
      const text = typeof message === 'string' ? message : JSON.stringify(message);
      for (const s of streams) if (!s.destroyed && !s.writableEnded) s.write(`data: ${text}\n\n`);
    },
    close() {
      for (const s of streams) s.end();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
