// The dock and player pages as OBS opens them: served, filled and streamed by the real page server
// (zt_music_server_peer, whose hooks this test scripts through its folder), in headless chromium.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, afterEach, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { pauseClockNow } from './frame-harness.mjs';

const peerPath = process.env.ZT_MUSIC_SERVER_PEER;
let folder;
let peer;
let port;
let base;
let browser;

async function startPeer(fixedPort) {
  const env = { ...process.env };
  if (fixedPort) env.ZT_PORT = String(fixedPort);
  const child = spawn(peerPath, [folder], { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`peer ended with ${code}`)));
  });
  return { child, port: Number(first) };
}

function stopPeer(child) {
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.stdin.end();
  });
}

before(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'zt-obs-pages-'));
  mkdirSync(path.join(folder, 'media'));
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=3:size=64x64:rate=10',
    '-f', 'lavfi', '-i', 'sine=duration=3', '-c:v', 'libvpx', '-c:a', 'libopus', '-shortest',
    path.join(folder, 'media', '3.webm')]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=10:size=64x64:rate=5',
    '-c:v', 'libvpx', '-an', path.join(folder, 'media', '6.webm')]);
  copyFileSync(path.join(folder, 'media', '6.webm'), path.join(folder, 'media', '7.webm'));
  writeFileSync(path.join(folder, 'media', '4.webm'), Buffer.alloc(4096, 0x5a));
  writeState({ t: 'state', current: null });
  ({ child: peer, port } = await startPeer());
  base = `http://127.0.0.1:${port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
  });
});

after(async () => {
  await browser?.close();
  if (peer) await stopPeer(peer);
  rmSync(folder, { recursive: true, force: true });
});

function writeState(state) {
  writeFileSync(path.join(folder, 'state.json'), JSON.stringify(state));
}

// The state for pages that open from now on, and for the open ones.
function publish(state) {
  writeState(state);
  send(state);
}

const send = (message) => peer.stdin.write(JSON.stringify(message) + '\n');

function lines(name) {
  try {
    return readFileSync(path.join(folder, name), 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

async function until(what, condition, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Asked from here, not by the page's own timers: a page whose clock is stopped still answers.
async function pageUntil(page, what, fn, arg) {
  for (let i = 0; ; i++) {
    if (await page.evaluate(fn, arg)) return;
    if (i > 600) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

function clearFiles() {
  for (const name of ['controls.txt', 'reports.txt', 'refuse.txt']) rmSync(path.join(folder, name), { force: true });
}

const item = (n, extra = {}) => ({
  n,
  id: `id${n}`,
  title: `Track ${n}`,
  channel: `Artist ${n}`,
  duration: 200,
  thumbnail: '',
  by: `viewer${n}`,
  source: 'chat',
  source_title: 'chat',
  status: 'queued',
  progress: null,
  video: false,
  error: '',
  ...extra,
});

const state = (extra = {}) => ({
  t: 'state',
  enabled: true,
  mode: 'audio',
  output: 'local',
  volume: 70,
  muted: false,
  look: { style: 'full', pos: 'bl' },
  current: null,
  pos: 0,
  dur: null,
  paused: false,
  playing_here: false,
  items: [],
  total: 0,
  skip: 0,
  url: '',
  dock: '',
  obs: 0,
  twitch: { login: '', points: false },
  reward: false,
  ...extra,
});

async function newPage() {
  return browser.newPage();
}

// Every page a test opened is closed after it, passed or failed: a player page left open would
// play and report in the next test.
const pages = new Set();
afterEach(async () => {
  for (const page of pages) await page.close();
  pages.clear();
});

async function openPage(route, { clock = false } = {}) {
  const page = await newPage();
  pages.add(page);
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (clock) await page.clock.install();
  await page.goto(`${base}${route}`);
  return { page, errors };
}

const dock = () => openPage('/dock?d=dk');
const player = () => openPage('/music?k=pk');

test('the dock gets the state whole, the player its reduced view, and outside texts stay text', async () => {
  clearFiles();
  const evil = '<img src=x onerror="window.__pwned=1">';
  publish(
    state({
      current: item(1, { title: evil, by: 'Requester<b>', thumbnail: 'javascript:alert(1)', channel: 'Band <i>x</i>', status: 'playing' }),
      items: [item(2, { title: evil, by: evil })],
      total: 200,
    }),
  );
  const d = await dock();
  const p = await player();
  await d.page.waitForFunction((t) => document.getElementById('now-title').textContent === t, evil);
  assert.equal(await d.page.textContent('#now-sub'), 'Requester<b> · chat');
  assert.equal(await d.page.textContent('.row .row__title'), evil);
  assert.match(await d.page.textContent('.row .row__sub'), /^<img src=x onerror="window.__pwned=1"> · chat · 3:20 · queued$/);
  assert.equal(await d.page.textContent('#q-info'), '1 · 3:20');
  assert.equal(await d.page.title(), 'ZAV Tiller · Music');
  assert.equal(await d.page.getAttribute('#b-next', 'aria-label'), 'Next');

  await p.page.waitForFunction((t) => document.getElementById('title').textContent === t, evil);
  assert.equal(await p.page.textContent('#artist'), 'Band <i>x</i>');
  assert.equal(await p.page.textContent('#tag'), 'Now playing');
  assert.equal(await p.page.isVisible('#cover'), false);
  assert.equal(await p.page.getAttribute('#cover', 'src'), null);
  // The requester never reaches the player page.
  const seen = await p.page.evaluate(() => fetch('/state?k=pk').then((r) => r.json()));
  assert.equal(JSON.stringify(seen).includes('Requester'), false);
  assert.equal('items' in seen, false);
  assert.equal(await p.page.evaluate(() => document.body.textContent.includes('Requester')), false);

  // An error strip holding markup is text too.
  writeFileSync(path.join(folder, 'refuse.txt'), evil);
  await d.page.click('#b-next');
  await d.page.waitForFunction((t) => document.getElementById('strip').textContent === t, evil);
  for (const { page } of [d, p]) {
    assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"], b, i:not(.fill)').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  }
  // The skip names the track the dock shows.
  assert.deepEqual(lines('controls.txt'), [{ action: 'skip', n: 1 }]);
  assert.deepEqual([...d.errors, ...p.errors], []);
});

// Whether `text` stands in the element in reading order: each of its characters drawn right of the one
// before it (a line turned round by an override draws them right to left).
const readsInOrder = (page, selector, text) =>
  page.evaluate(([sel, wanted]) => {
    const root = document.querySelector(sel);
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let logical = '';
    const lefts = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        logical += node.data[i];
        lefts.push(range.getBoundingClientRect().left);
      }
    }
    const at = logical.indexOf(wanted);
    if (at < 0) return `"${wanted}" not in "${logical}"`;
    for (let i = at + 1; i < at + wanted.length; i++) if (lefts[i] < lefts[i - 1]) return `turned round at ${i - at}`;
    return true;
  }, [selector, text]);

test('outside texts lose their control and bidi characters and stand each in an isolate: what follows reads in order', async () => {
  clearFiles();
  const controls = [['bell', '\x07'], ['escape', '\x1b'], ['start of heading', '\x01'], ['C1', '\u009b'],
    ['right-to-left override', '\u202e'], ['right-to-left embedding', '\u202b'], ['isolate', '\u2067']];
  for (const [name, c] of controls) {
    publish(state({
      current: item(1, { title: `Song ${c}evil`, channel: `Band${c} live`, by: `ann${c}`, status: 'playing' }),
      items: [item(2, { title: `${c}Other`, by: `bob${c}` })],
    }));
    const d = await dock();
    const p = await player();
    await p.page.waitForFunction(() => document.getElementById('title').textContent === 'Song evil');
    assert.equal(await p.page.textContent('#artist'), 'Band live', name);
    assert.equal(await readsInOrder(p.page, '#title', 'Song evil'), true, name);
    assert.equal(await readsInOrder(p.page, '#artist', 'Band live'), true, name);
    await d.page.waitForFunction(() => document.querySelectorAll('.row').length === 1);
    assert.equal(await d.page.textContent('#now-title'), 'Song evil', name);
    assert.equal(await readsInOrder(d.page, '#now-sub', 'ann · chat'), true, name);
    const rows = '.row[data-n="2"] .row__sub';
    assert.equal(await d.page.textContent(rows), 'bob · chat · 3:20 · queued', name);
    assert.equal(await readsInOrder(d.page, rows, 'bob · chat · 3:20 · queued'), true, name);
    assert.equal(await d.page.textContent('.row[data-n="2"] .row__title'), 'Other', name);
    assert.deepEqual([...d.errors, ...p.errors], [], name);
    for (const { page } of [d, p]) {
      await page.close();
      pages.delete(page);
    }
  }
});

test('the dock sends no skip while it shows no track', async () => {
  clearFiles();
  publish(state({ current: null }));
  const { page, errors } = await dock();
  await page.waitForFunction(() => document.getElementById('now').classList.contains('is-empty'));
  await page.click('#b-next');
  await page.click('#b-replay');
  await until('the replay', () => lines('controls.txt').length >= 1);
  assert.deepEqual(lines('controls.txt'), [{ action: 'replay' }]);
  assert.deepEqual(errors, []);
});

test('the error strip: 3.5 s, restarted by a newer error; not JSON and "{}"', async () => {
  clearFiles();
  publish(state({ current: item(1, { status: 'playing' }) }));
  const { page, errors } = await openPage('/dock?d=dk', { clock: true });
  await pageUntil(page, 'the state', () => document.getElementById('now-title').textContent === 'Track 1');
  await pauseClockNow(page);
  const strip = () => page.evaluate(() => ({ shown: !document.getElementById('strip').hidden, text: document.getElementById('strip').textContent }));

  writeFileSync(path.join(folder, 'refuse.txt'), 'first refusal');
  await page.click('#b-replay');
  const stripIs = (t) => document.getElementById('strip').textContent === t;
  await pageUntil(page, 'the first refusal', stripIs, 'first refusal');
  await page.clock.runFor(3000);
  assert.deepEqual(await strip(), { shown: true, text: 'first refusal' });
  writeFileSync(path.join(folder, 'refuse.txt'), 'second refusal');
  await page.click('#b-prev');
  await pageUntil(page, 'the second refusal', stripIs, 'second refusal');
  await page.clock.runFor(3000);
  assert.deepEqual(await strip(), { shown: true, text: 'second refusal' });
  await page.clock.runFor(600);
  assert.equal((await strip()).shown, false);
  assert.deepEqual(lines('controls.txt'), [{ action: 'replay' }, { action: 'previous', n: 1 }]);

  // Answers the real server never gives, scripted in the browser.
  const answers = [
    ['not json', null],
    ['{}', 'The command didn\'t go through'],
    ['{"ok":false}', 'The command didn\'t go through'],
    ['{"ok":false,"error":"nope"}', 'nope'],
  ];
  for (const [body, want] of answers) {
    await page.route('**/control?*', (route) => route.fulfill({ status: 200, contentType: 'application/json', body }));
    await page.evaluate(() => (document.getElementById('strip').textContent = ''));
    await page.click('#b-play');
    await pageUntil(page, body, () => document.getElementById('strip').textContent !== '');
    const shown = await strip();
    assert.equal(shown.shown, true, body);
    if (want === null) assert.match(shown.text, /JSON/, body);
    else assert.equal(shown.text, want, body);
    await page.unroute('**/control?*');
  }
  assert.deepEqual(errors, []);
});

test('the dock buttons, dragging rows, and the queue and time texts', async () => {
  clearFiles();
  publish(
    state({
      current: item(1, { duration: 3600, status: 'playing' }),
      pos: 3599.7,
      dur: null,
      paused: true,
      muted: true,
      volume: 35,
      items: [item(5, { status: 'pending' }), item(6, { status: 'fetching', progress: 0.456 }), item(7, { status: 'odd' })],
      total: 3600 + 600,
    }),
  );
  const { page, errors } = await dock();
  await page.waitForFunction(() => document.querySelectorAll('.row').length === 3);
  assert.equal(await page.textContent('#t-pos'), '59:59');
  assert.equal(await page.textContent('#t-dur'), '1:00:00');
  assert.equal(await page.inputValue('#seek'), '3599');
  assert.equal(await page.getAttribute('#seek', 'max'), '3600');
  assert.equal(await page.textContent('#q-info'), '3 · 1:10:00');
  assert.equal(await page.textContent('#b-mute'), 'Muted');
  assert.equal(await page.inputValue('#vol'), '35');
  const subs = await page.$$eval('.row .row__sub', (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(subs, [
    'viewer5 · chat · 3:20 · awaiting approval',
    'viewer6 · chat · 3:20 · downloading 46%',
    'viewer7 · chat · 3:20 · odd',
  ]);
  const actions = await page.$$eval('.row', (rows) => rows.map((r) => [...r.querySelectorAll('button')].map((b) => b.dataset.action)));
  assert.deepEqual(actions, [
    ['approve', 'decline', 'ban_track', 'ban_user'],
    ['remove', 'ban_track', 'ban_user'],
    ['remove', 'ban_track', 'ban_user'],
  ]);

  await page.click('.row[data-n="5"] [data-action=approve]');
  await page.click('.row[data-n="6"] [data-action=ban_user]');
  await page.click('#b-play');
  await page.click('#b-mute');
  await page.$eval('#vol', (v) => {
    v.value = '81';
    v.dispatchEvent(new Event('input'));
    v.dispatchEvent(new Event('change'));
  });
  await page.dragAndDrop('.row[data-n="5"]', '.row[data-n="6"]');
  await page.dragAndDrop('.row[data-n="7"]', '#tail');
  await until('seven controls', () => lines('controls.txt').length >= 7);
  // Each post has its own connection: they may arrive in any order.
  const sorted = (list) => list.map((c) => JSON.stringify(c)).sort();
  assert.deepEqual(sorted(lines('controls.txt')), sorted([
    { action: 'approve', n: 5 },
    { action: 'ban_user', n: 6 },
    { action: 'play' },
    { action: 'mute' },
    { action: 'volume', value: 81 },
    { action: 'move', n: 5, value: 1 },
    { action: 'move', n: 7, value: 2 },
  ]));

  // A slider being dragged does not follow the positions that come in; its release seeks.
  await page.$eval('#seek', (s) => {
    s.dispatchEvent(new PointerEvent('pointerdown'));
    s.value = '100';
    s.dispatchEvent(new Event('input'));
  });
  send({ t: 'progress', n: 1, pos: 10, dur: 3600, paused: false, total: 4200, playing_here: true });
  send({ t: 'progress', n: 99, pos: 20, dur: 3600, paused: false, total: 4200, playing_here: true });
  send({ t: 'strings', s: { 'overlay.dock.queue': 'Queue!' } });
  await page.waitForFunction(() => document.querySelector('[data-t="dock.queue"]').textContent === 'Queue!');
  assert.equal(await page.inputValue('#seek'), '100');
  await page.$eval('#seek', (s) => s.dispatchEvent(new Event('change')));
  await until('the seek', () => lines('controls.txt').length >= 8);
  assert.deepEqual(lines('controls.txt')[7], { action: 'seek', value: 100 });
  send({ t: 'progress', n: 1, pos: 12, dur: 3600, paused: false, total: 4200, playing_here: true });
  await page.waitForFunction(() => document.getElementById('seek').value === '12');
  // Texts missing from the new strings show their keys.
  assert.equal(await page.textContent('.row[data-n="5"] [data-action=approve]'), 'dock.approve');
  assert.deepEqual(errors, []);
});

test('the player page: times, plate, and a state without a look', async () => {
  const { page, errors } = await player();
  publish(state({ current: item(1, { duration: 3600, thumbnail: 'https://img.example/c.jpg' }), pos: 3599.9, paused: true, look: undefined }));
  await page.waitForFunction(() => document.getElementById('t-pos').textContent === '59:59');
  assert.equal(await page.textContent('#t-dur'), '60:00');
  assert.equal(await page.textContent('#tag'), 'Paused');
  assert.equal(await page.getAttribute('#stage', 'class'), 'stage at-bl');
  assert.equal(await page.getAttribute('#plate', 'class'), 'plate');
  assert.equal(await page.getAttribute('#cover', 'src'), 'https://img.example/c.jpg');
  assert.equal(await page.title(), 'ZAV Tiller · Player');

  send(state({ current: item(1), look: { style: 'compact', pos: 'tr' } }));
  await page.waitForFunction(() => document.getElementById('stage').className === 'stage at-tr');
  assert.equal(await page.getAttribute('#plate', 'class'), 'plate is-compact');
  assert.equal(await page.isVisible('#t-pos'), false);

  send(state({ current: item(1), enabled: false }));
  await page.waitForFunction(() => document.getElementById('stage').hidden);
  send(state({ current: item(1) }));
  await page.waitForFunction(() => !document.getElementById('stage').hidden);
  send(state({ current: null }));
  await page.waitForFunction(() => document.getElementById('stage').hidden);
  assert.deepEqual(errors, []);
});

const media = (n) => `${base}/media/${n}?k=pk`;

test('with output "obs" the player plays the track from the server and reports on it', async () => {
  clearFiles();
  publish(state({ output: 'obs', current: item(3, { duration: 3 }) }));
  const { page, errors } = await player();
  await page.waitForFunction(() => document.getElementById('title').textContent === 'Track 3');
  const loadedAt = Date.now();
  send({ t: 'cmd', cmd: 'load', n: 3, url: media(3), video: false, volume: 150, muted: false });
  const reports = await until('ended', () => {
    const got = lines('reports.txt');
    return got.some((r) => r.e === 'ended') ? got : null;
  });
  const progress = reports.filter((r) => r.e === 'progress');
  assert.ok(progress.length >= 1, JSON.stringify(reports));
  for (const r of progress) {
    assert.equal(r.src, 'obs');
    assert.equal(r.n, 3);
    assert.equal(typeof r.pos, 'number');
    assert.equal(typeof r.paused, 'boolean');
    assert.equal(r.loaded, true);
  }
  // One a second.
  const seconds = (Date.now() - loadedAt) / 1000;
  assert.ok(progress.length <= seconds + 2, `${progress.length} progress reports in ${seconds} s: ${JSON.stringify(reports)}`);
  const { page: self, ...ended } = reports.find((r) => r.e === 'ended');
  assert.deepEqual(ended, { e: 'ended', n: 3, loaded: true, src: 'obs' });
  assert.ok(reports.every((r) => r.page === self), JSON.stringify(reports));
  assert.equal(await page.evaluate(() => document.getElementById('video').volume), 1);

  // The streamer's commands reach the video.
  const v = (check, arg) => page.waitForFunction(check, arg);
  send({ t: 'cmd', cmd: 'load', n: 6, url: media(6), video: true, muted: true });
  await v(() => !document.getElementById('video').paused && document.getElementById('video').volume === 0.7);
  send({ t: 'cmd', cmd: 'pause' });
  await v(() => document.getElementById('video').paused);
  send({ t: 'cmd', cmd: 'seek', pos: 6 });
  await v(() => Math.abs(document.getElementById('video').currentTime - 6) < 0.2);
  send({ t: 'cmd', cmd: 'volume', volume: 20, muted: true });
  await v(() => document.getElementById('video').volume === 0.2 && document.getElementById('video').muted);
  send({ t: 'cmd', cmd: 'play' });
  await v(() => !document.getElementById('video').paused);
  send({ t: 'cmd', cmd: 'stop' });
  await v(() => !document.getElementById('video').hasAttribute('src'));

  clearFiles();
  send({ t: 'cmd', cmd: 'load', n: 4, url: media(4), video: false, volume: 70, muted: false });
  const failed = await until('an error', () => lines('reports.txt').find((r) => r.e === 'error'));
  // The file never played here: the page says so, and names itself as every report does.
  assert.equal(typeof failed.page, 'string');
  assert.ok(failed.page.length > 0);
  assert.deepEqual({ ...failed, page: undefined }, {
    e: 'error', n: 4, msg: "the player page couldn't play the file", loaded: false, src: 'obs', page: undefined,
  });
  assert.equal(failed.page, self);

  // A track address that is not this server's is not loaded.
  clearFiles();
  send({ t: 'cmd', cmd: 'load', n: 5, url: 'https://elsewhere.example/media/5?k=pk', muted: false });
  const refused = await until('an error', () => lines('reports.txt').find((r) => r.e === 'error'));
  assert.equal(refused.n, 5);
  assert.equal(await page.evaluate(() => document.getElementById('video').hasAttribute('src')), false);

  // While the output is local a load is not the page's business.
  publish(state({ output: 'local', current: item(3, { duration: 3 }) }));
  await page.waitForFunction(() => document.getElementById('t-dur').textContent === '0:03');
  clearFiles();
  send({ t: 'cmd', cmd: 'load', n: 3, url: media(3), volume: 70, muted: false });
  send({ t: 'strings', s: { 'overlay.music.now_playing': 'marker' } });
  await page.waitForFunction(() => document.getElementById('tag').textContent === 'marker');
  assert.equal(await page.evaluate(() => document.getElementById('video').hasAttribute('src')), false);
  assert.deepEqual(lines('reports.txt'), []);
  assert.deepEqual(errors, []);
});

test('opened as localhost the player plays the host-relative media and goes on from a given place', async () => {
  clearFiles();
  publish(state({ output: 'obs', current: item(6, { duration: 10, video: true }) }));
  const page = await newPage();
  pages.add(page);
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`http://localhost:${port}/music?k=pk`);
  await page.waitForFunction(() => document.getElementById('title').textContent === 'Track 6');
  send({ t: 'cmd', cmd: 'load', n: 6, url: '/media/6?k=pk', video: true, volume: 70, muted: true, pos: 4 });
  const report = await until('progress', () => lines('reports.txt').find((r) => r.e === 'progress' && r.pos > 0));
  assert.equal(report.n, 6);
  assert.ok(report.pos >= 4, JSON.stringify(report));
  assert.equal(lines('reports.txt').some((r) => r.e === 'error'), false, JSON.stringify(lines('reports.txt')));
  assert.equal(await page.evaluate(() => new URL(document.getElementById('video').src).host), `localhost:${port}`);
  assert.deepEqual(errors, []);
});

// Another player page opened mid-track: the program loads the track again on every page at its place.
test('a page that already plays the track goes on when it is loaded again; a new one starts at the place', async () => {
  clearFiles();
  publish(state({ output: 'obs', current: item(6, { duration: 10, video: true }) }));
  const first = await player();
  await first.page.waitForFunction(() => document.getElementById('title').textContent === 'Track 6');
  send({ t: 'cmd', cmd: 'load', n: 6, url: media(6), video: true, volume: 70, muted: true });
  await first.page.waitForFunction(() => document.getElementById('video').currentTime > 1.5);
  await first.page.evaluate(() => {
    const v = document.getElementById('video');
    window.__restarts = 0;
    for (const event of ['emptied', 'seeking']) v.addEventListener(event, () => window.__restarts++);
  });
  const second = await player();
  await second.page.waitForFunction(() => document.getElementById('title').textContent === 'Track 6');
  send({ t: 'cmd', cmd: 'load', n: 6, url: media(6), video: true, volume: 70, muted: true, pos: 1.5 });
  await second.page.waitForFunction(() => {
    const v = document.getElementById('video');
    return !v.paused && v.currentTime >= 1.5;
  });
  // The first page went on: it was neither loaded again nor sent back.
  const at = await first.page.evaluate(() => document.getElementById('video').currentTime);
  await first.page.waitForFunction((t) => document.getElementById('video').currentTime > t + 0.5, at);
  assert.equal(await first.page.evaluate(() => window.__restarts), 0);
  assert.deepEqual([...first.errors, ...second.errors], []);
});

// A page the browser holds back, or whose file never arrives, was playing one track and is told to
// load the next: it says nothing about the new one, where it would have passed on a place that is
// not the track's. A page that plays starts the same track at 0:00.
test('a player page whose media never loads reports nothing; one that plays starts the track at 0:00', async () => {
  clearFiles();
  publish(state({ output: 'obs', current: item(6, { duration: 10, video: true }) }));
  const held = await player();
  // The next track's file is asked for and never answered.
  await held.page.route('**/media/7*', () => {});
  await held.page.waitForFunction(() => document.getElementById('title').textContent === 'Track 6');
  send({ t: 'cmd', cmd: 'load', n: 6, url: media(6), video: true, volume: 70, muted: true });
  await held.page.waitForFunction(() => document.getElementById('video').currentTime > 2);
  publish(state({ output: 'obs', current: item(7, { duration: 10, video: true }) }));
  send({ t: 'cmd', cmd: 'load', n: 7, url: media(7), video: true, volume: 70, muted: true });
  await held.page.waitForFunction(() => new URL(document.getElementById('video').src).pathname === '/media/7');
  // Three of the page's report ticks with the file held back.
  const tick = await held.page.evaluate(() => Date.now());
  await held.page.waitForFunction((t) => Date.now() > t + 3200, tick, { polling: 200 });
  assert.deepEqual(lines('reports.txt').filter((r) => r.n === 7), []);
  assert.equal(await held.page.evaluate(() => document.getElementById('video').readyState), 0);
  await held.page.close();
  pages.delete(held.page);

  const playing = await player();
  await playing.page.waitForFunction(() => document.getElementById('title').textContent === 'Track 7');
  send({ t: 'cmd', cmd: 'load', n: 7, url: media(7), video: true, volume: 70, muted: true });
  const first = await until('progress of track 7', () => lines('reports.txt').find((r) => r.n === 7 && r.e === 'progress'));
  assert.equal(first.loaded, true);
  assert.ok(first.pos < 1.5, JSON.stringify(first));
  assert.deepEqual([...held.errors, ...playing.errors], []);
});

test('the dock and the player never draw a state older than the last drawn', async () => {
  clearFiles();
  const d = await dock();
  const p = await player();
  publish(state({ seq: 10, current: item(1, { status: 'playing' }), items: [item(2)] }));
  await d.page.waitForFunction(() => document.getElementById('now-title').textContent === 'Track 1');
  await p.page.waitForFunction(() => document.getElementById('title').textContent === 'Track 1');
  // An older state arrives last, then a marker after it: the pages still show the newer one.
  send(state({ seq: 9, current: item(7, { status: 'playing' }), items: [] }));
  send({ t: 'strings', s: { 'overlay.music.now_playing': 'marker', 'overlay.dock.heading': 'marker' } });
  await p.page.waitForFunction(() => document.getElementById('tag').textContent === 'marker');
  await d.page.waitForFunction(() => document.querySelector('[data-t="dock.heading"]').textContent === 'marker');
  assert.equal(await d.page.textContent('#now-title'), 'Track 1');
  assert.equal(await d.page.$$eval('.row', (rows) => rows.length), 1);
  assert.equal(await p.page.textContent('#title'), 'Track 1');
  publish(state({ seq: 11, current: item(2, { status: 'playing' }), items: [] }));
  await d.page.waitForFunction(() => document.getElementById('now-title').textContent === 'Track 2');
  await p.page.waitForFunction(() => document.getElementById('title').textContent === 'Track 2');
});

test('with output "local" the player shows the video muted and follows the app; OBS hiding it unloads it', async () => {
  clearFiles();
  const current = item(6, { duration: 10, video: true, media: media(6) });
  const follow = (extra) => state({ output: 'local', mode: 'video', current, ...extra });
  publish(follow({ pos: 0, paused: true }));
  const { page, errors } = await player();
  const video = (check, arg) => page.waitForFunction(check, arg);
  await video(() => {
    const v = document.getElementById('video');
    return v.hasAttribute('src') && v.muted && !v.hidden && v.readyState >= 1 && v.paused;
  });
  // Far from the app's position: seeked; near it: left alone.
  send(follow({ pos: 8, paused: true }));
  await video(() => Math.abs(document.getElementById('video').currentTime - 8) < 0.2);
  send(follow({ pos: 7, paused: true }));
  send(follow({ pos: 7, paused: false }));
  await video(() => !document.getElementById('video').paused);
  assert.ok((await page.evaluate(() => document.getElementById('video').currentTime)) >= 8 - 0.2);

  await page.evaluate(() => window.dispatchEvent(new CustomEvent('obsSourceVisibleChanged', { detail: { visible: false } })));
  assert.equal(await page.evaluate(() => document.getElementById('video').hasAttribute('src')), false);
  send(follow({ pos: 5, paused: true }));
  await page.waitForFunction(() => document.getElementById('t-pos').textContent === '0:05');
  assert.equal(await page.evaluate(() => document.getElementById('video').hasAttribute('src')), false);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('obsSourceVisibleChanged', { detail: { visible: true } })));
  await video(() => {
    const v = document.getElementById('video');
    return v.hasAttribute('src') && v.readyState >= 1 && Math.abs(v.currentTime - 5) < 0.2;
  });
  // Nothing is reported while the app plays.
  assert.deepEqual(lines('reports.txt'), []);
  assert.deepEqual(errors, []);
});

test('a page whose server restarts on the same port gets the whole state again', async () => {
  publish(state({ current: item(1, { title: 'Before' }) }));
  const { page, errors } = await dock();
  await page.waitForFunction(() => document.getElementById('now-title').textContent === 'Before');
  await stopPeer(peer);
  writeState(state({ current: item(1, { title: 'After' }), items: [item(2)] }));
  ({ child: peer } = await startPeer(port));
  const started = Date.now();
  await page.waitForFunction(() => document.getElementById('now-title').textContent === 'After', null, { timeout: 20000 });
  // The page waits 2 s before it opens the stream again; a loaded machine adds to that, never less.
  assert.ok(Date.now() - started < 15000);
  assert.equal(await page.$$eval('.row', (rows) => rows.length), 1);
  assert.deepEqual(errors, []);
});

// The program's own music behind the page server: what a page reports is decided by the player, as
// on air. A page whose file fails beside one that plays moves nothing; the page that plays and then
// fails ends the track.
test('only the page that plays decides: a second page whose media fails changes nothing', async () => {
  const own = mkdtempSync(path.join(tmpdir(), 'zt-obs-music-'));
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=duration=45', '-c:a', 'libopus',
    path.join(own, 'long.webm')]);
  copyFileSync(path.join(own, 'long.webm'), path.join(own, 'second.webm'));
  const child = spawn(peerPath, ['--music', own], { stdio: ['pipe', 'pipe', 'inherit'] });
  const musicPort = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(Number(line)));
    child.once('exit', (code) => reject(new Error(`peer ended with ${code}`)));
  });
  const read = (name) => {
    try {
      return readFileSync(path.join(own, name), 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    } catch {
      return [];
    }
  };
  const feed = () => read('log.txt').map((l) => l.text);
  const open = async () => {
    const page = await newPage();
    pages.add(page);
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    return { page, errors };
  };
  // The page's own report of a failure, answered by the server.
  const failurePosted = (page) => page.waitForResponse(
    (r) => r.url().includes('/player?') && (r.request().postData() ?? '').includes('"error"'),
    { timeout: 20000 },
  );
  try {
    const a = await open();
    await a.page.goto(`http://127.0.0.1:${musicPort}/music?k=pk`);
    child.stdin.write('queue ' + JSON.stringify({ title: 'Long', file: path.join(own, 'long.webm'), redemption: 'paid1' }) + '\n');
    await until('the track told playing', () => feed().some((t) => t.includes('"Long"')), 20000);
    await a.page.waitForFunction(() => document.getElementById('video').currentTime > 1);

    // A second page of the same address whose file never comes.
    const b = await open();
    await b.page.route('**/media/**', (route) => route.abort());
    const bFailed = failurePosted(b.page);
    await b.page.goto(`http://127.0.0.1:${musicPort}/music?k=pk`);
    await bFailed;
    // Past the report of the first page that follows it: the first page goes on, nothing ended.
    const at = await a.page.evaluate(() => document.getElementById('video').currentTime);
    await a.page.waitForFunction((t) => document.getElementById('video').currentTime > t + 1.5, at);
    assert.equal(await a.page.evaluate(() => document.getElementById('video').hasAttribute('src')), true);
    assert.deepEqual(feed().filter((t) => t.includes("couldn't play")), [], JSON.stringify(feed()));
    assert.deepEqual(read('marks.txt'), []);
    assert.equal(feed().filter((t) => t.includes('"Long"')).length, 1, JSON.stringify(feed()));
    await b.page.close();
    pages.delete(b.page);

    // The page that plays loses its file: that ends the track, and the paid song is refunded.
    await a.page.route('**/media/**', (route) => route.abort());
    const aFailed = failurePosted(a.page);
    await a.page.evaluate(() => document.getElementById('video').load());
    await aFailed;
    await until('the refund', () => read('marks.txt').length > 0);
    assert.deepEqual(read('marks.txt'), [{ fulfilled: false, id: 'paid1' }]);
    assert.equal(feed().filter((t) => t.includes("couldn't play")).length, 1, JSON.stringify(feed()));

    // The only page open never loads the next file: it is not told playing, and nothing ends it.
    const next = failurePosted(a.page);
    child.stdin.write('queue ' + JSON.stringify({ title: 'Unheard', file: path.join(own, 'second.webm'), redemption: 'paid2' }) + '\n');
    await next;
    const tick = await a.page.evaluate(() => Date.now());
    await a.page.waitForFunction((t) => Date.now() > t + 1500, tick, { polling: 100 });
    assert.deepEqual(feed().filter((t) => t.includes('"Unheard"')), [], JSON.stringify(feed()));
    assert.deepEqual(read('marks.txt'), [{ fulfilled: false, id: 'paid1' }]);
    assert.deepEqual([...a.errors, ...b.errors], []);
  } finally {
    await new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    });
    rmSync(own, { recursive: true, force: true });
  }
});
