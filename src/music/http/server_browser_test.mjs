// The page server against headless chromium: an EventSource on /events gets the state and the
// messages sent after it, and a <video> plays a track from /media through byte ranges.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

const peerPath = process.argv[2] ?? process.env.ZT_MUSIC_SERVER_PEER;
let peer;
let base;
let browser;
let folder;

before(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'zt-music-'));
  mkdirSync(path.join(folder, 'media'));
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=64x64:rate=10',
    '-f', 'lavfi', '-i', 'sine=duration=2', '-c:v', 'libvpx', '-c:a', 'libopus', '-shortest',
    path.join(folder, 'media', '3.webm')]);
  peer = spawn(peerPath, [folder], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: peer.stdout });
  const port = await new Promise((resolve) => lines.once('line', resolve));
  base = `http://127.0.0.1:${port}`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu',
    '--autoplay-policy=no-user-gesture-required'] });
});

after(async () => {
  await browser?.close();
  peer?.stdin.end();
});

test('an EventSource gets the state, then the messages sent to the pages', async () => {
  const page = await browser.newPage();
  await page.goto(`${base}/assets/hello.txt`);
  await page.evaluate(() => {
    window.got = [];
    const source = new EventSource('/events?k=pk');
    source.onmessage = (e) => window.got.push(e.data);
  });
  await page.waitForFunction(() => window.got.length === 1);
  peer.stdin.write('{"t":"progress","pos":1}\n');
  await page.waitForFunction(() => window.got.length === 2);
  const got = await page.evaluate(() => window.got);
  assert.equal(JSON.parse(got[0]).t, 'state');
  assert.equal(JSON.parse(got[0]).current, null);
  assert.deepEqual(JSON.parse(got[1]), { t: 'progress', pos: 1 });
  await page.close();
});

test('a <video> plays a track from /media to its end', async () => {
  const page = await browser.newPage();
  await page.goto(`${base}/assets/hello.txt`);
  const result = await page.evaluate(async () => {
    const video = document.createElement('video');
    video.muted = true;
    video.src = '/media/3?k=pk';
    document.body.append(video);
    await new Promise((resolve, reject) => {
      video.onended = resolve;
      video.onerror = () => reject(new Error(`media error ${video.error?.code}`));
      video.play().catch(reject);
    });
    return { duration: video.duration, width: video.videoWidth };
  });
  assert.ok(result.duration > 1.5 && result.duration < 2.5, `duration ${result.duration}`);
  assert.equal(result.width, 64);
  await page.close();
});
