// The roulette tab of the main window, on the fake back end.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { calls, defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;
let errors;

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page, errors } = await framePage(browser));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

function settings(roulette) {
  const state = defaultState();
  state.config.ai = {
    custom: [
      { id: 'jump', code: 'Space', mods: [], custom_name: '<img src=x onerror=alert(1)>', enabled: true, amount_on: true, min_amount: 300 },
    ],
    games: { dota2: [{ id: 'tp', code: 'KeyT', mods: ['Ctrl'], custom_name: '', enabled: true }] },
  };
  if (roulette !== undefined) state.config.roulette = roulette;
  return state;
}

async function open(roulette, rouletteState = { url: 'http://127.0.0.1:8765/roulette?k=abc', admin: true, cooldowns: {}, chances: null, fight: false, vote_ok: true }) {
  await page.addInitScript((s) => {
    globalThis.__fake ??= {};
    globalThis.__fake.handlers ??= {};
    globalThis.__fake.handlers.roulette_state = () => {
      if (s === 'fail') throw 'no state';
      return s;
    };
    globalThis.__fake.handlers.roulette_test = () => 'The roulette picked "Jump"';
    globalThis.__fake.handlers.roulette_reset_cooldowns = () => null;
    globalThis.__fake.handlers.game_data = ({ id }) => (id === 'dota2' ? { actions: [{ id: 'tp', name_en: 'Teleport' }] } : null);
    globalThis.__fake.handlers.save_config = () => null;
  }, rouletteState);
  errors.length = 0;
  await load(page, server, { state: settings(roulette) });
  await page.click('#tab-roulette');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'roulette_state'));
  await page.waitForTimeout(50);
}

const saved = () =>
  page.evaluate(async () => {
    const { flush } = await import('/main/settings.js');
    await flush();
    const saves = __fake.calls.filter((c) => c.name === 'save_config');
    return saves.length ? saves[saves.length - 1].args.config.roulette : null;
  });

async function type(selector, value) {
  await page.fill(selector, value);
  await page.dispatchEvent(selector, 'change');
}

test('the section controls keep to their rules', async () => {
  await open(undefined);
  const cases = [
    ['#rl-amount', '0', 'amount', 300],
    ['#rl-amount', '150.555', 'amount', 150.56],
    ['#rl-spin', '2', 'spin_s', 4],
    ['#rl-spin', '100', 'spin_s', 40],
    ['#rl-chat-command', '  roulette spin', 'chat_command', '!roulette'],
    ['#rl-chat-command', '', 'chat_command', ''],
    ['#rl-chat-text', '   ', 'chat_text', 'Roulette from {who}: {name}'],
    ['#rl-chat-cooldown', '9999', 'chat_command_cooldown_s', 3600],
    ['#rl-vote-s', '5', 'vote_s', 15],
    ['#rl-vote-count', '9', 'vote_count', 5],
  ];
  for (const [selector, value, key, want] of cases) {
    await type(selector, value);
    assert.deepEqual((await saved())[key], want, `${selector} ${JSON.stringify(value)}`);
  }
  await page.click('#rl-mode-plinko');
  assert.equal((await saved()).mode, 'plinko');
  assert.deepEqual(errors, []);
});

test('a deleted key keeps its id, the clash shows only while on, and names stay text', async () => {
  const option = { id: 'a', name: '<b>x</b>', enabled: true, cooldown_s: 0, key: 'gone:key', steps: [], weight: 10, safe_only: false };
  await open({ enabled: false, amount: 300, mode: 'wheel', spin_s: 12, options: [option] });
  assert.match(await page.textContent('#rl-list .ro .ro__summary'), /Key deleted from the layout/);
  assert.equal(await page.textContent('#rl-list .ro .ro__name'), '<b>x</b>');
  assert.equal(await page.$$eval('#pane-roulette img, #pane-roulette b', (n) => n.length), 0);
  assert.equal(await page.isVisible('#rl-clash'), false);
  await page.click('#rl-on');
  assert.equal(await page.isVisible('#rl-clash'), true);
  assert.match(await page.textContent('#rl-clash'), /<img src=x onerror=alert\(1\)>/);
  assert.equal((await saved()).options[0].key, 'gone:key');
});

test('the page addresses, the test spin and the reset', async () => {
  await open(undefined);
  assert.equal(await page.inputValue('#rl-url'), 'http://127.0.0.1:8765/roulette?k=abc');
  assert.equal(await page.inputValue('#rl-url-list'), 'http://127.0.0.1:8765/roulette?k=abc&view=list');
  await page.click('#rl-test');
  await page.waitForFunction(() => document.querySelector('#rl-result').textContent.includes('picked'));
  await page.click('#rl-reset');
  await page.waitForFunction(() => document.querySelector('#rl-result').textContent.startsWith('Cooldowns cleared'));
  assert.equal((await calls(page, 'roulette_reset_cooldowns')).length, 1);

  await open(undefined, { url: '', admin: true, cooldowns: {}, chances: null, fight: false, vote_ok: false });
  assert.equal(await page.getAttribute('#rl-url', 'placeholder'), 'The page server is not running');
  assert.equal(await page.isVisible('#rl-vote-need'), true);
  await open(undefined, 'fail');
  assert.equal(await page.getAttribute('#rl-url', 'placeholder'), 'Could not get the page address');
});

test('a template makes a first, open option; weights clamp; the event updates the last win and countdowns', async () => {
  await open({ enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options: [{ id: 'old', name: 'Old', enabled: true, cooldown_s: 0, key: 'jump', steps: [], weight: 10 }] });
  await page.selectOption('#rl-template', 'keyboard');
  await page.click('#rl-add');
  const options = (await saved()).options;
  assert.match(options[0].id, /^ro-\d+$/);
  assert.deepEqual({ ...options[0], id: '' }, {
    id: '', name: 'Keyboard off', enabled: true, cooldown_s: 600, key: '',
    steps: [{ kind: 'block', keyboard: true, mouse: false, seconds: 20 }], weight: 10, safe_only: false,
  });
  assert.equal(options[1].id, 'old');
  assert.equal(await page.$$eval('#rl-list .ro__editor', (n) => n.length), 1);

  const weight = '#rl-list .ro[data-id="old"] .ro__weight';
  await page.fill(weight, '55');
  await page.dispatchEvent(weight, 'input');
  assert.equal((await saved()).options[1].weight, 55, 'a valid value applies while typing');
  await type(weight, '');
  assert.equal((await saved()).options[1].weight, 10, 'an empty field gives 10');
  assert.deepEqual(
    await page.evaluate(async () => {
      const { rules } = await import('/main/roulette.js');
      return ['abc', '0', '7.6', '1e9'].map((v) => rules.weight(v));
    }),
    [10, 1, 8, 100],
  );
  await type('#rl-list .ro[data-id="old"] .ro__weight', '500');
  assert.equal((await saved()).options[1].weight, 100);

  await page.evaluate(() => __fake.emit('roulette', { ev: 'spin', winner: 'old', name: 'Old <i>', ms: 12000, cooldowns: { old: 90 } }));
  assert.equal(await page.textContent('#rl-last'), 'Last win: Old <i>');
  assert.equal(await page.textContent('#rl-list .ro[data-id="old"] .ro__status'), '1:30');
  assert.match(await page.textContent('#rl-count'), /2 total · 2 on · 1 ready/);

  // The countdown moves on while the streamer types in a row's field: the field keeps its text.
  const cooldown = '#rl-list .ro[data-id="old"] .ro__cooldown';
  await page.fill(cooldown, '77');
  await page.waitForFunction(() => document.querySelector('#rl-list .ro[data-id="old"] .ro__status')?.textContent !== '1:30', null, { timeout: 10000 });
  assert.equal(await page.inputValue(cooldown), '77');
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('ro__cooldown')), true);
  assert.deepEqual(errors, []);
});

test('unknown step kinds and many options render and are saved whole', async () => {
  const many = Array.from({ length: 40 }, (_, i) => ({ id: `o${i}`, name: `Option ${i}`, enabled: true, cooldown_s: 0, key: '', steps: [{ kind: 'future_kind', x: 1 }], weight: 1 + (i % 100) }));
  await open({ enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options: many });
  assert.equal(await page.$$eval('#rl-list .ro', (n) => n.length), 40);
  await page.click('#rl-on');
  const stored = await saved();
  assert.equal(stored.options.length, 40);
  assert.deepEqual(stored.options[5].steps, [{ kind: 'future_kind', x: 1 }]);
  assert.deepEqual(errors, []);
});

test('the 4 s state refresh runs only while an enabled option is safe-only, and stops with the tab', async () => {
  const own = await framePage(browser);
  const p = own.page;
  await p.clock.install();
  const count = () => p.evaluate(() => __fake.calls.filter((c) => c.name === 'roulette_state').length);
  for (const safe of [false, true]) {
    await p.addInitScript(() => {
      globalThis.__fake ??= {};
      globalThis.__fake.handlers ??= {};
      globalThis.__fake.handlers.roulette_state = () => ({ url: '', admin: true, cooldowns: {}, chances: null, fight: false, vote_ok: true });
      globalThis.__fake.handlers.save_config = () => null;
    });
    const option = { id: 'a', name: 'A', enabled: true, cooldown_s: 0, key: '', steps: [{ kind: 'delay', ms: 5 }], weight: 10, safe_only: safe };
    await load(p, server, { state: settings({ enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options: [option] }) });
    await p.click('#tab-roulette');
    await p.waitForFunction(() => __fake.calls.some((c) => c.name === 'roulette_state'));
    const opened = await count();
    await p.clock.runFor(12_100);
    assert.equal(await count(), opened + (safe ? 3 : 0), `safe_only ${safe}`);
    await p.click('#tab-live');
    const hidden = await count();
    await p.clock.runFor(12_100);
    assert.equal(await count(), hidden, 'no refresh while the tab is hidden');
  }
  assert.deepEqual(own.errors, []);
  await own.context.close();
});
