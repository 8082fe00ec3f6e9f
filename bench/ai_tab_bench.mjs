// Drawing the layout tab for a game of 300 actions in both views, and a key capture through to the
// updated inspector, in Debian's chromium. Run: node bench/ai_tab_bench.mjs
import { defaultState, framePage, launch, load, startServer } from '../ui/tests/frame-harness.mjs';

const KEYS = ['KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyD', 'KeyF', 'Digit1', 'Digit2', 'Digit3', 'Mouse4', 'Space', 'Tab'];
const actions = Array.from({ length: 300 }, (_, i) => ({
  id: ['ability_', 'item_', 'move_', 'other_'][i % 4] + i,
  name_en: `Action ${i}`,
  danger: ['low', 'medium', 'high'][i % 3],
  default_key: i % 5 === 0 ? '' : KEYS[i % KEYS.length],
}));

const server = await startServer();
const browser = await launch();
const { page } = await framePage(browser);
await load(page, server, {
  state: { ...defaultState(), config: { ...defaultState().config, game: 'dota2', ai: { custom: [], games: {}, min_confidence: 0.6 } } },
});
const result = await page.evaluate(async (doc) => {
  __fake.handlers.ai_games = () => ({ games: [{ id: 'dota2', name: 'Dota 2', exe: [], version: 1 }], context: null });
  __fake.handlers.game_data = () => doc;
  __fake.handlers.steam_accounts = () => [];
  const { buildAiTab } = await import('/main/ai.js');
  const { cfg, commit } = await import('/main/settings.js');
  const { gotoTab } = await import('/main/tabs.js');
  gotoTab('ai');
  const pane = document.getElementById('pane-ai');
  const tab = buildAiTab({ cfg, commit, toast: () => {}, gotoTab: () => {}, tab: () => 'ai' }, pane);
  await tab.show();
  await new Promise((r) => setTimeout(r, 300));
  const time = (fn, n = 20) => {
    const runs = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      fn();
      pane.getBoundingClientRect();
      runs.push(performance.now() - t0);
    }
    runs.sort((a, b) => a - b);
    return { median: runs[n >> 1], worst: runs[n - 1] };
  };
  const keyboard = time(() => tab.draw());
  tab.state.view = 'list';
  const list = time(() => tab.draw());
  tab.state.view = 'keyboard';
  tab.draw();
  // A capture: from the key event to the updated inspector on screen (the capture itself is set up
  // outside the timing).
  const captureRuns = [];
  for (let i = 0; i < 10; i++) {
    pane.querySelector('[data-code="KeyQ"]')?.click();
    pane.querySelector('[data-act="move"]').click();
    const t0 = performance.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { code: i % 2 ? 'KeyQ' : 'KeyK', bubbles: true }));
    pane.querySelector('#ainsp').getBoundingClientRect();
    captureRuns.push(performance.now() - t0);
  }
  captureRuns.sort((a, b) => a - b);
  const captures = { median: captureRuns[5], worst: captureRuns[9] };
  return { keyboard, list, captures };
}, { actions });
console.log(JSON.stringify(result, null, 1));
console.log('targets: draw < 50 ms, capture < 16 ms');
await browser.close();
await server.close();
