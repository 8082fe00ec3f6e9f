#!/usr/bin/env node
// A DonationAlerts-like feed for the donation connection tests, on npm socket.io@2 (Engine.IO 3):
// an independent implementation of the protocol the feed speaks.
//
// Usage: socketio_server.cjs --tls DIR [--ping-interval MS]
// Makes a throw-away certificate authority and a certificate for localhost/127.0.0.1 in DIR, then
// prints "CA <file>" and "PORT <n>" once listening on 127.0.0.1 over TLS.
// Reports, one line each: "CONNECTED <n>" (n-th connection), "JOIN <n> <token> <type>" (add-user),
// "PINGS <total>" (Engine.IO pings received), "GONE <n>" (connection n ended).
// Reads one JSON command per line on standard input, applies it to the newest connection and
// answers "DONE <seq>":
//   {"emit": name, "args": [...]}  a Socket.IO event
//   {"raw": text}                  a WebSocket text message as is (any Engine.IO packet, or garbage)
//   {"big": n}                     a WebSocket text message of n bytes
//   {"wsping": true}               a WebSocket ping
//   {"off": true}                  the Socket.IO disconnect packet ("41")
//   {"drop": true}                 drops the TCP connection without a close frame
// Exits when its standard input closes.
'use strict';
const fs = require('fs');
const https = require('https');
const path = require('path');
const readline = require('readline');
const { execFileSync } = require('child_process');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const dir = option('--tls');
const pingInterval = Number(option('--ping-interval', '25000'));
if (!dir) {
  console.error('--tls DIR is required');
  process.exit(2);
}

function makeCa(folder) {
  const run = (...a) => execFileSync('openssl', a, { stdio: 'pipe' });
  const f = (n) => path.join(folder, n);
  fs.writeFileSync(f('ext.cnf'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\n');
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('ca.key'), '-out', f('ca.crt'),
      '-days', '2', '-subj', '/CN=tiller feed test CA');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('server.key'), '-out', f('server.csr'),
      '-subj', '/CN=localhost');
  run('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.crt'), '-CAkey', f('ca.key'),
      '-CAcreateserial', '-out', f('server.crt'), '-days', '2', '-extfile', f('ext.cnf'));
  return { key: fs.readFileSync(f('server.key')), cert: fs.readFileSync(f('server.crt')), ca: f('ca.crt') };
}

const say = (line) => process.stdout.write(line + '\n');
const tls = makeCa(dir);
say('CA ' + tls.ca);

const server = https.createServer({ key: tls.key, cert: tls.cert });
const io = require('socket.io')(server, {
  serveClient: false,
  transports: ['websocket'],
  pingInterval,
  pingTimeout: 5000,
});

let connections = 0;
let pings = 0;
let newest = null;

io.on('connection', (socket) => {
  const n = ++connections;
  newest = socket;
  say('CONNECTED ' + n);
  socket.conn.on('packet', (packet) => {
    if (packet.type === 'ping') say('PINGS ' + ++pings);
  });
  socket.on('add-user', (data) => say('JOIN ' + n + ' ' + data.token + ' ' + data.type));
  socket.conn.on('close', () => say('GONE ' + n));
});

function apply(command) {
  if (!newest) return;
  const ws = newest.conn.transport.socket;
  if (command.emit) newest.emit(command.emit, ...(command.args || []));
  else if (command.raw !== undefined) ws.send(command.raw);
  else if (command.big) ws.send('x'.repeat(command.big));
  else if (command.wsping) ws.ping();
  else if (command.off) newest.disconnect(false);
  else if (command.drop) ws._socket.destroy();
}

server.listen(0, '127.0.0.1', () => {
  say('PORT ' + server.address().port);
  let seq = 0;
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    ++seq;
    apply(JSON.parse(line));
    say('DONE ' + seq);
  });
  lines.on('close', () => process.exit(0));
});
