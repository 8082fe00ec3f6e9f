// The roulette tab with 500 options in Debian's chromium: opening the tab (the click to the rows
// drawn from the state it asks for, laid out),
// then a 5-letter search typed a key at a time, each keystroke timed from its input event to the
// filtered rows laid out. Run: node bench/roulette_tab_bench.mjs
import { defaultState, framePage, launch, load, startServer } from '../ui/tests/frame-harness.mjs';

// The options are made in the page: 500 of them do not fit in the page address the harness uses.
function makeOptions() {
  return Array.from({ length: 500 }, (_, i) => ({
    id: `o${i}`,
    name: `${['Jump', 'Teleport', 'Mouse off', 'Open site', 'Close game'][i % 5]} ${i}`,
    enabled: i % 7 !== 0,
    cooldown_s: 600,
    key: i % 3 === 0 ? 'jump' : '',
    steps: [{ kind: 'block', keyboard: i % 2 === 0, mouse: i % 2 === 1, seconds: 20 }],
    weight: 1 + (i % 100),
  }));
}
const state = defaultState();
state.config.ai = { custom: [{ id: 'jump', code: 'Space', mods: [], custom_name: 'Jump', enabled: true }], games: {} };

const server = await startServer();
const browser = await launch();
const { page } = await framePage(browser);
await page.addInitScript((source) => {
  globalThis.__fake ??= {};
  globalThis.__fake.handlers ??= {};
  const made = new Function(`return (${source})()`)();
  const stateOf = globalThis.__fake.handlers.get_state;
  globalThis.__fake.handlers.get_state = () => {
    const s = stateOf();
    s.config.roulette = { enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options: structuredClone(made) };
    return s;
  };
  globalThis.__fake.handlers.roulette_state = () => ({ url: 'http://127.0.0.1:17421/roulette?k=k', admin: true, cooldowns: { o3: 100 }, chances: null, fight: false, vote_ok: true });
  globalThis.__fake.handlers.save_config = () => null;
}, makeOptions.toString());
const opens = [];
const keys = [];
for (let run = 0; run < 5; run++) {
  await load(page, server, { state });
  const opened = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const t0 = performance.now();
        document.getElementById('tab-roulette').click();
        const check = () => {
          // Drawn from the state the tab asks for on opening: the page address is in.
          if (document.getElementById('rl-url')?.value && document.querySelectorAll('#rl-list .ro').length === 500) {
            document.getElementById('rl-list').getBoundingClientRect();
            resolve(performance.now() - t0);
          } else setTimeout(check, 0);
        };
        check();
      }),
  );
  opens.push(opened);
  keys.push(
    ...(await page.evaluate(() => {
      const field = document.getElementById('rl-search');
      const times = [];
      let text = '';
      for (const letter of 'telep') {
        text += letter;
        field.value = text;
        const t0 = performance.now();
        field.dispatchEvent(new Event('input', { bubbles: true }));
        document.getElementById('rl-list').getBoundingClientRect();
        times.push(performance.now() - t0);
      }
      return times;
    })),
  );
}
const median = (list) => list.sort((a, b) => a - b)[list.length >> 1].toFixed(1);
const worst = (list) => Math.max(...list).toFixed(1);
console.log(`open the tab with 500 options: median ${median(opens)} ms, worst ${worst(opens)} ms (target < 150 ms)`);
console.log(`each search keystroke: median ${median(keys)} ms, worst ${worst(keys)} ms (target < 16 ms)`);
await browser.close();
await server.close();
