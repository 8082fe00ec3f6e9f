// The overlay's page: the veil, the boxes and their alignment, the show times of pictures and videos,
// a refused autoplay, a load error and "media-clear". Media come from a loopback server through the
// page's own mediaUrl hook; the clips are made by ffmpeg when the tests start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launch, pauseClockNow, startServer } from './frame-harness.mjs';

let server;
let browser;
let work;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/overlay/overlay.css">
<script type="module" src="/overlay/test-main.js"></script></head><body><div id="veil"></div></body></html>`;
const MAIN = `import { emit, listen } from '/lib/ipc.js';
import { startOverlay } from '/overlay/overlay.js';
startOverlay({ listen, emit, mediaUrl: (p) => '/media-test/' + encodeURIComponent(p.split('/').pop()) });`;

function clip(name, seconds) {
  const out = path.join(work, name);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `color=c=red:s=64x48:d=${seconds}`,
    '-c:v', 'libvpx', '-b:v', '200k', '-y', out]);
  return readFileSync(out);
}

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'zt-overlay-page-'));
  server = await startServer();
  server.overrides.set('/overlay/test.html', PAGE);
  server.overrides.set('/overlay/test-main.js', MAIN);
  server.overrides.set(
    '/media-test/dot.png',
    Buffer.from(
      '89504e470d0a1a0a0000000d4948445200000002000000010802000000' +
        '7b40e8dd0000000f49444154789c63f8cfc0c0f09f010007ff01ff017f89a70000000049454e44ae426082',
      'hex',
    ),
  );
  server.overrides.set('/media-test/loop.webm', clip('loop.webm', 2));
  server.overrides.set('/media-test/short.webm', clip('short.webm', 0.4));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function overlayPage({ scale = 1, refuseUnmuted = false, fakeClock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 900 }, deviceScaleFactor: scale });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (refuseUnmuted) {
    await page.addInitScript(() => {
      const play = HTMLMediaElement.prototype.play;
      globalThis.__playCalls = [];
      HTMLMediaElement.prototype.play = function () {
        globalThis.__playCalls.push(this.muted);
        if (!this.muted) return Promise.reject(new DOMException('no gesture', 'NotAllowedError'));
        return play.call(this);
      };
    });
  }
  if (fakeClock) await page.clock.install();
  await page.goto(server.url.replace('/main/index.html', '/overlay/test.html'));
  await page.waitForFunction(() => globalThis.__fake?.emitted?.some((e) => e.event === 'overlay-ready'));
  return { page, context, errors };
}

const send = (page, event, payload) => page.evaluate(([e, p]) => __fake.emit(e, p), [event, payload]);
const emitted = (page, name) =>
  page.evaluate((n) => __fake.emitted.filter((e) => e.event === n).map((e) => e.payload), name);
const started = (page, id) =>
  page.waitForFunction(
    (i) => __fake.emitted.some((e) => e.event === 'overlay-layout' && e.payload.items.includes(i)),
    String(id),
  );
const item = (id, extra) => ({ id, path: '/cfg/media/dot.png', video: false, pos: 'c', size: 50, seconds: 5,
  volume: 80, rect: [0, 0, 1600, 900], ...extra });

test('the page reports ready only once it listens, and a dim sets the veil and its transition', async () => {
  const { page, context, errors } = await overlayPage();
  assert.deepEqual(await page.evaluate(() => ['dim', 'media', 'media-clear'].map((e) => __fake.listening(e))), [1, 1, 1]);
  await send(page, 'dim', { level: 60, color: '#102030', fade: 400 });
  const veil = await page.$eval('#veil', (v) => ({
    o: v.style.opacity,
    t: [v.style.transitionProperty, v.style.transitionDuration, v.style.transitionTimingFunction],
    b: v.style.background,
  }));
  assert.deepEqual(veil, { o: '0.6', t: ['opacity', '400ms', 'ease'], b: 'rgb(16, 32, 48)' });
  // A level of 0 keeps the colour while it fades out.
  await send(page, 'dim', { level: 0, color: '#ffffff', fade: 150 });
  const cleared = await page.$eval('#veil', (v) => ({ o: v.style.opacity, b: v.style.background }));
  assert.deepEqual(cleared, { o: '0', b: 'rgb(16, 32, 48)' });
  const layouts = await emitted(page, 'overlay-layout');
  assert.equal(layouts.at(-1).veil.opacity, 0);
  assert.match(layouts.at(-1).veil.transition, /^opacity 150ms( ease)?$/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('boxes are placed in CSS pixels at device pixel ratios 1 and 2, aligned by their code', async () => {
  const codes = { tl: ['flex-start', 'flex-start'], tc: ['center', 'flex-start'], tr: ['flex-end', 'flex-start'],
    ml: ['flex-start', 'center'], c: ['center', 'center'], mr: ['flex-end', 'center'],
    bl: ['flex-start', 'flex-end'], bc: ['center', 'flex-end'], br: ['flex-end', 'flex-end'], zz: ['center', 'center'] };
  for (const scale of [1, 2]) {
    const { page, context } = await overlayPage({ scale });
    let id = 0;
    for (const pos of Object.keys(codes)) {
      await send(page, 'media', item(++id, { pos, rect: [1280, 0, 1920, 1080] }));
    }
    const boxes = await page.$$eval('.box', (all) =>
      all.map((b) => [b.style.left, b.style.top, b.style.width, b.style.height, b.style.justifyContent,
        b.style.alignItems, b.style.pointerEvents]));
    Object.values(codes).forEach(([justify, align], i) => {
      assert.deepEqual(boxes[i], [`${1280 / scale}px`, '0px', `${1920 / scale}px`, `${1080 / scale}px`, justify,
        align, 'none']);
    });
    await context.close();
  }
});

test('a picture with 0 seconds leaves as soon as it has loaded and is reported done', async () => {
  const { page, context } = await overlayPage();
  await send(page, 'media', item(3, { seconds: 0 }));
  await page.waitForFunction(() => __fake.emitted.some((e) => e.event === 'media-done'));
  assert.deepEqual(await emitted(page, 'media-done'), ['3']);
  assert.equal(await page.$$eval('.box', (b) => b.length), 0);
  await context.close();
});

test('a video with 4 seconds loops and ends after 4 s; one with 0 seconds plays once', async () => {
  const { page, context } = await overlayPage({ fakeClock: true });
  // Paused before the item comes: on a loaded machine the wait for its start can take longer than
  // the time the timer is checked against.
  await pauseClockNow(page);
  await send(page, 'media', item(4, { path: '/m/loop.webm', video: true, seconds: 4, volume: 0 }));
  await started(page, 4);
  assert.equal(await page.$eval('video', (v) => v.loop && v.muted), true);
  await page.clock.runFor(3900);
  assert.deepEqual(await emitted(page, 'media-done'), []);
  await page.clock.runFor(500);
  assert.deepEqual(await emitted(page, 'media-done'), ['4']);
  await context.close();

  const second = await overlayPage();
  await send(second.page, 'media', item(5, { path: '/m/short.webm', video: true, seconds: 0, volume: 30 }));
  await second.page.waitForFunction(() => __fake.emitted.some((e) => e.event === 'media-done'), null, { timeout: 15000 });
  const video = await second.page.evaluate(() => __fake.emitted.filter((e) => e.event === 'media-done').length);
  assert.equal(video, 1);
  await second.context.close();
});

test('a refused autoplay is muted and tried once more', async () => {
  const { page, context } = await overlayPage({ refuseUnmuted: true });
  await send(page, 'media', item(6, { path: '/m/loop.webm', video: true, seconds: 30, volume: 70 }));
  await started(page, 6);
  assert.deepEqual(await page.evaluate(() => globalThis.__playCalls), [false, true]);
  assert.equal(await page.$eval('video', (v) => v.muted), true);
  await context.close();
});

test('"media-clear" removes every item without a "media-done"; a load error reports one', async () => {
  const { page, context } = await overlayPage();
  await send(page, 'media', item(7));
  await send(page, 'media', item(8, { pos: 'tl' }));
  await started(page, 8);
  await send(page, 'media-clear', null);
  await page.waitForFunction(() => document.querySelectorAll('.box').length === 0);
  await send(page, 'media', item(9, { path: '/m/missing.png' }));
  await page.waitForFunction(() => __fake.emitted.some((e) => e.event === 'media-done'));
  assert.deepEqual(await emitted(page, 'media-done'), ['9']);
  await context.close();
});
