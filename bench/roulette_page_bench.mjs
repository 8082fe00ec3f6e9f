// Frame times of the roulette page's heaviest shows at 1920 × 1080 in Debian's chromium: race with
// 5000 entries, lotto with 600 and plinko with 3000, each a 12 s spin. The page's own frames are
// timed with requestAnimationFrame over the whole show. Run: node bench/roulette_page_bench.mjs
import { launch } from '../ui/tests/frame-harness.mjs';
import { startRouletteServer } from '../ui/tests/roulette-server.mjs';

const server = await startRouletteServer();
const browser = await launch();
const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
const page = await context.newPage();
await page.addInitScript(() => {
  localStorage.setItem('roulette-muted', '1');
  // The page's own work in each frame callback, next to the intervals between frames.
  const native = requestAnimationFrame.bind(globalThis);
  globalThis.__work = [];
  globalThis.__nativeRaf = native;
  globalThis.requestAnimationFrame = (callback) =>
    native((now) => {
      const started = performance.now();
      callback(now);
      if (document.getElementById('stage')?.dataset.phase === 'spin') __work.push(performance.now() - started);
    });
});
await page.goto(server.url());
await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
await new Promise((r) => setTimeout(r, 300));

const options = (n) => Array.from({ length: n }, (_, i) => ({ id: 'o' + i, name: 'Option ' + i, w: 1 + (i % 9) }));
for (const [mode, n] of [['race', 5000], ['lotto', 600], ['plinko', 3000]]) {
  await page.evaluate(() => {
    globalThis.__frames = [];
    globalThis.__work = [];
    let last = null;
    const tick = (now) => {
      const phase = document.getElementById('stage').dataset.phase;
      if (phase === 'spin') {
        if (last !== null) __frames.push(now - last);
        last = now;
      } else last = null;
      if (!globalThis.__stop) __nativeRaf(tick);
    };
    globalThis.__stop = false;
    __nativeRaf(tick);
  });
  server.send({ t: 'roulette', ev: 'spin', mode, ms: 12000, options: options(n), winner: 'o7' });
  await page.waitForFunction(() => document.getElementById('stage').dataset.phase === 'spin');
  await page.waitForFunction(() => document.getElementById('stage').dataset.landed !== undefined, null, { timeout: 60000 });
  const [frames, work] = await page.evaluate(() => {
    globalThis.__stop = true;
    return [__frames, __work];
  });
  const at = (list, q) => list.sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(q * list.length))].toFixed(1);
  console.log(
    `${mode.padEnd(6)} ${String(n).padStart(5)} entries: ${frames.length} frames, interval median ${at(frames, 0.5)} ms, ` +
      `p95 ${at(frames, 0.95)} ms (target p95 < 20 ms); the page's work per frame median ${at(work, 0.5)} ms, ` +
      `p95 ${at(work, 0.95)} ms`,
  );
  server.send({ t: 'roulette', ev: 'hide' });
  await page.waitForFunction(() => !document.getElementById('stage').dataset.mode);
}
await browser.close();
await server.close();
