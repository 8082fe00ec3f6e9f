// A tour over the full main page in Debian's chromium: the time from a tour's start to its card in
// place over a target that is there, and the work of each display frame while a step follows a
// target that moves every frame. Run: node bench/tours_bench.mjs
import { defaultState, framePage, launch, load, startServer } from '../ui/tests/frame-harness.mjs';

const server = await startServer();
const browser = await launch();
const { page } = await framePage(browser);
await load(page, server, { state: { ...defaultState(), config: { ...defaultState().config, tutor: { done: {}, off: true } } } });

const result = await page.evaluate(async () => {
  const tours = await import('/main/tours.js');
  const { gotoTab } = await import('/main/tabs.js');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const cardIn = () =>
    new Promise((resolve) => {
      const check = () => (document.querySelector('.tour__card.is-in') ? resolve(performance.now()) : requestAnimationFrame(check));
      check();
    });
  const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * p))];

  // Start to card: the setup tour's first step points at the DonationAlerts field on this tab.
  gotoTab('setup');
  await frame();
  const toCard = [];
  for (let i = 0; i < 20; i++) {
    const t0 = performance.now();
    tours.start('setup');
    toCard.push((await cardIn()) - t0);
    tours.finish('abort');
    await new Promise((r) => setTimeout(r, 250)); // the layer's fade-out
  }

  // Following: the live tour's second step shows the power button, which then moves every frame.
  gotoTab('live');
  await frame();
  tours.start('live');
  await cardIn();
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); // whole text
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); // next step
  await new Promise((r) => setTimeout(r, 400));
  await cardIn();
  const target = document.getElementById('power');
  // Every animation-frame callback timed, with the style and layout it leaves to the frame forced at
  // its end, summed per frame: the page's own work of the frame, paint aside.
  const perFrame = new Map();
  const original = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    original((stamp) => {
      const t0 = performance.now();
      callback(stamp);
      document.querySelector('.tour__card')?.getBoundingClientRect();
      perFrame.set(stamp, (perFrame.get(stamp) ?? 0) + performance.now() - t0);
    });
  for (let i = 0; i < 300; i++) {
    await new Promise((r) =>
      window.requestAnimationFrame(() => {
        target.style.transform = `translate(${(i * 7) % 200}px, ${(i * 3) % 60}px)`;
        r();
      }),
    );
  }
  window.requestAnimationFrame = original;
  const work = [...perFrame.values()];
  await frame();
  const followed = document.querySelector('.tour__hole').getBoundingClientRect().left;
  tours.finish('abort');
  return {
    card_ms: { median: percentile(toCard, 0.5), p95: percentile(toCard, 0.95) },
    frame_work_ms: { median: percentile(work, 0.5), p95: percentile(work, 0.95), frames: work.length },
    hole_left_at_end: Math.round(followed),
  };
});
console.log(JSON.stringify(result, null, 1));
console.log('targets: card < 100 ms, p95 frame < 16 ms');
await browser.close();
await server.close();
