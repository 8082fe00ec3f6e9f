// The OBS player page under load: 60 s of one progress message a second and five state messages a
// second through the real page server, in Debian's chromium. Reports the page's script time as a
// share of the wall time (target under 2 %) and every write to an element that left its value as it
// was (target none), seen by a MutationObserver.
// Run: node bench/player_page_bench.mjs [path of zt_music_server_peer] (ZT_BENCH_SECONDS for a
// shorter run).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launch } from '../ui/tests/frame-harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const peerPath = process.argv[2] ?? process.env.ZT_MUSIC_SERVER_PEER ?? path.join(repo, 'build/release/src/music/zt_music_server_peer');
const seconds = Number(process.env.ZT_BENCH_SECONDS ?? 60);

const folder = mkdtempSync(path.join(tmpdir(), 'zt-player-bench-'));
const current = { n: 7, title: 'Never Ending Song', channel: 'The Band', duration: 240, thumbnail: '', video: false, media: '' };
const state = (pos) => ({
  t: 'state',
  enabled: true,
  mode: 'audio',
  output: 'local',
  volume: 70,
  muted: false,
  look: { style: 'full', pos: 'bl' },
  current,
  pos,
  dur: 240,
  paused: false,
  playing_here: true,
  items: [],
});
writeFileSync(path.join(folder, 'state.json'), JSON.stringify(state(0)));

const peer = spawn(peerPath, [folder], { stdio: ['pipe', 'pipe', 'inherit'] });
const port = await new Promise((resolve) => createInterface({ input: peer.stdout }).once('line', resolve));
const send = (message) => peer.stdin.write(JSON.stringify(message) + '\n');

const browser = await launch();
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${port}/music?k=pk`);
await page.waitForFunction(() => document.getElementById('title').textContent !== '');
await page.evaluate(() => {
  window.__writes = 0;
  window.__unchanged = [];
  const text = (nodes) => [...nodes].map((n) => n.textContent).join('');
  new MutationObserver((records) => {
    for (const r of records) {
      window.__writes++;
      const same =
        r.type === 'attributes'
          ? r.oldValue === r.target.getAttribute(r.attributeName)
          : r.type === 'characterData'
            ? r.oldValue === r.target.data
            : text(r.removedNodes) === text(r.addedNodes);
      if (same) window.__unchanged.push(`${r.target.id || r.target.nodeName} ${r.type} ${r.attributeName ?? ''}`);
    }
  }).observe(document.body, { subtree: true, attributes: true, attributeOldValue: true, childList: true, characterData: true, characterDataOldValue: true });
});

const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;

const scriptBefore = await metric('ScriptDuration');
const started = Date.now();
let pos = 0;
for (let tick = 0; tick < seconds * 5; tick++) {
  if (tick % 5 === 0) {
    pos += 1;
    send({ t: 'progress', n: 7, pos, dur: 240, paused: false, total: 0, playing_here: true });
  }
  send(state(pos));
  await new Promise((resolve) => setTimeout(resolve, 200));
}
const wall = (Date.now() - started) / 1000;
const script = (await metric('ScriptDuration')) - scriptBefore;
const { writes, unchanged } = await page.evaluate(() => ({ writes: window.__writes, unchanged: window.__unchanged }));

console.log(`player page, ${seconds} s: ${seconds} progress and ${seconds * 5} state messages`);
console.log(`script time ${(script * 1000).toFixed(1)} ms of ${wall.toFixed(1)} s wall: ${((script / wall) * 100).toFixed(3)} % (target < 2 %)`);
console.log(`element writes ${writes}, of them unchanged ${unchanged.length} (target 0)${unchanged.length ? ': ' + unchanged.slice(0, 5).join(', ') : ''}`);

await browser.close();
peer.stdin.end();
rmSync(folder, { recursive: true, force: true });
process.exitCode = script / wall < 0.02 && unchanged.length === 0 ? 0 : 1;
