// The roulette tab of the main window, on the fake back end.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { calls, defaultState, framePage, launch, load, repoDir, startServer } from './frame-harness.mjs';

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

// `catalogues`: game id -> game_data's answer ("fail": the command fails).
async function open(
  roulette,
  rouletteState = { url: 'http://127.0.0.1:8765/roulette?k=abc', admin: true, cooldowns: {}, chances: null, fight: false, vote_ok: true },
  catalogues = { dota2: { actions: [{ id: 'tp', name_en: 'Teleport' }] } },
) {
  await page.addInitScript(([s, games]) => {
    globalThis.__fake ??= {};
    globalThis.__fake.handlers ??= {};
    globalThis.__fake.handlers.roulette_state = () => {
      if (s === 'fail') throw 'no state';
      return s;
    };
    globalThis.__fake.handlers.roulette_test = () => 'The roulette picked "Jump"';
    globalThis.__fake.handlers.roulette_reset_cooldowns = () => null;
    globalThis.__fake.handlers.game_data = ({ id }) => {
      if (games[id] === 'fail') throw 'no catalogue';
      return games[id] ?? null;
    };
    globalThis.__fake.handlers.save_config = () => null;
    globalThis.__fake.handlers.installed_apps = () => [
      { name: 'Dota 2', path: 'steam://rungameid/570', source: 'steam' },
      { name: 'GIMP', path: '/usr/bin/gimp', source: 'menu' },
    ];
    globalThis.__fake.handlers.pick_program = () => '/opt/tools/Run Me.sh';
  }, [rouletteState, catalogues]);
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
    ['#rl-chat-text', '  Spin from {who}  ', 'chat_text', 'Spin from {who}'],
    // Trimmed first, then cut to 300 characters (not 300 UTF-16 units: an emoji is one).
    ['#rl-chat-text', '  ' + 'a'.repeat(310), 'chat_text', 'a'.repeat(300)],
    ['#rl-chat-text', '😀'.repeat(301), 'chat_text', '😀'.repeat(300)],
    ['#rl-chat-cooldown', '9999', 'chat_command_cooldown_s', 3600],
    ['#rl-vote-s', '5', 'vote_s', 15],
    ['#rl-vote-count', '9', 'vote_count', 5],
  ];
  for (const [selector, value, key, want] of cases) {
    await type(selector, value);
    assert.deepEqual((await saved())[key], want, `${selector} ${JSON.stringify(value).slice(0, 40)}`);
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
  // No sign-in at all: the hint asks for one, not for a new one.
  assert.match(await page.textContent('#rl-vote-need'), /sign in to Twitch on the Connect tab/);
  await open(undefined, 'fail');
  assert.equal(await page.getAttribute('#rl-url', 'placeholder'), 'Could not get the page address');
});

test('a test spin shows "Spinning…" while it waits, then the reply or the error, as text', async () => {
  await open(undefined);
  // [how roulette_test answers, its text]
  const cases = [
    ['resolve', 'The roulette picked "Jump"'],
    ['reject', 'No option is ready'],
    ['resolve', 'The roulette picked "<img src=x onerror=alert(1)>"'],
    ['reject', '<img src=x onerror=alert(2)>'],
  ];
  for (const [how, text] of cases) {
    await page.evaluate(() => {
      window.__spin = null;
      __fake.handlers.roulette_test = () => new Promise((resolve, reject) => (window.__spin = { resolve, reject }));
    });
    await page.click('#rl-test');
    await page.waitForFunction(() => window.__spin);
    assert.equal(await page.textContent('#rl-result'), 'Spinning…', `${how} ${text}`);
    await page.evaluate(([h, t]) => window.__spin[h](t), [how, text]);
    await page.waitForFunction((t) => document.getElementById('rl-result').textContent === t, text, { timeout: 15000 });
  }
  assert.equal(await page.$$eval('#pane-roulette img', (n) => n.length), 0);
  assert.deepEqual(errors, []);
});

test('Reset clears the shown countdowns once the back end answers; a failed reset keeps them', async () => {
  const option = (id) => ({ id, name: id, enabled: true, cooldown_s: 600, key: '', steps: [{ kind: 'delay', ms: 5 }], weight: 10, safe_only: false });
  await open({ enabled: false, amount: 300, mode: 'wheel', spin_s: 12, options: [option('a'), option('b')] },
    { url: '', admin: true, cooldowns: { a: 90 }, chances: null, fight: false, vote_ok: true });
  const status = () => page.textContent('#rl-list .ro[data-id="a"] .ro__status');
  const countdown = /^1:[0-3]\d$/;
  await page.waitForFunction(() => /^1:\d\d$/.test(document.querySelector('#rl-list .ro[data-id="a"] .ro__status')?.textContent));
  // [how roulette_reset_cooldowns answers, the result line, a's status after it, the count line]
  const cases = [
    ['reject', 'The roulette is not running', countdown, '2 total · 2 on · 1 ready'],
    ['resolve', 'Cooldowns cleared, every option is back on the wheel', '50%', '2 total · 2 on · 2 ready'],
  ];
  for (const [how, line, after, countLine] of cases) {
    await page.evaluate(() => {
      window.__reset = null;
      __fake.handlers.roulette_reset_cooldowns = () => new Promise((resolve, reject) => (window.__reset = { resolve, reject }));
    });
    await page.click('#rl-reset');
    await page.waitForFunction(() => window.__reset);
    assert.match(await status(), countdown, `${how}: nothing is cleared before the answer`);
    await page.evaluate(([h, t]) => window.__reset[h](h === 'reject' ? t : null), [how, line]);
    await page.waitForFunction((t) => document.getElementById('rl-result').textContent === t, line, { timeout: 15000 });
    if (typeof after === 'string') assert.equal(await status(), after, how);
    else assert.match(await status(), after, how);
    assert.equal(await page.textContent('#rl-count'), countLine, how);
  }
  assert.deepEqual(errors, []);
});

test('the statuses in their order, and the chance from the server or counted by the tab', async () => {
  const steps = [{ kind: 'delay', ms: 5 }];
  const o = (id, extra) => ({ id, name: id, enabled: true, cooldown_s: 0, key: '', steps, weight: 10, safe_only: false, ...extra });
  const options = [
    o('A', { key: 'jump', steps: [], weight: 250 }), // a key of the layout; counts as 100
    o('B', { weight: 20 }),
    o('C', { weight: 0 }), // counts as 1
    o('N', { weight: 4 }),
    o('D', { key: 'gone:x', steps: [] }), // nothing to do: never drawn
    o('E', { key: 'gone:y', steps: [] }),
    o('S', { safe_only: true, weight: 50 }),
    o('O', { enabled: false, safe_only: true }),
    o('K', { enabled: false }),
  ];
  const fighting = { url: '', admin: true, fight: true, vote_ok: true, cooldowns: { K: 90 } };
  await open({ enabled: false, amount: 300, mode: 'wheel', spin_s: 12, options },
    { ...fighting, chances: { A: 99.6, B: 10, C: 0.1, D: 0.099, E: 9.94, S: 20, O: 5, K: 30 } });
  const fight = 'Waiting: the hero is taking damage';
  const countdown = /^1:[0-3]\d$/;
  // [option, with the server's chances, counted here (over A, B, C and N: 100 + 20 + 1 + 4)]
  const cases = [
    ['A', '100%', '80%'],
    ['B', '10%', '16%'],
    ['C', '0.1%', '0.8%'],
    ['N', 'Ready', '3.2%'],
    // Nothing to do: the draw never takes them, whatever the chances say.
    ['D', 'Not set up', 'Not set up'],
    ['E', 'Not set up', 'Not set up'],
    ['S', fight, fight],
    ['O', 'Off', 'Off'],
    ['K', countdown, 'Off'], // cooling comes before off
  ];
  const statuses = () =>
    page.$$eval('#rl-list .ro', (rows) => Object.fromEntries(rows.map((r) => [r.dataset.id, r.querySelector('.ro__status').textContent])));
  const check = async (column, label) => {
    const got = await statuses();
    for (const row of cases) {
      const want = row[column];
      if (typeof want === 'string') assert.equal(got[row[0]], want, `${label} ${row[0]}`);
      else assert.match(got[row[0]], want, `${label} ${row[0]}`);
    }
  };
  await page.waitForFunction(() => document.querySelector('#rl-list .ro[data-id="A"] .ro__status')?.textContent === '100%');
  await check(1, 'server');
  // The tab's second tick has passed: the same options cool down, so the server's chances hold.
  await page.waitForTimeout(1200);
  await check(1, 'server, a tick later');
  // The cooldowns change: the server's chances are forgotten until its next answer, which has none.
  await page.evaluate((state) => {
    __fake.handlers.roulette_state = () => state;
  }, { ...fighting, cooldowns: {}, chances: null });
  await page.evaluate(() => __fake.emit('roulette', { cooldowns: {} }));
  await check(2, 'counted');
  assert.deepEqual(errors, []);
});

test('game catalogues that answer null, nothing usable or fail: the key goes by its id, the tab renders and saves whole', async () => {
  const option = { id: 'g', name: 'G', enabled: true, cooldown_s: 0, key: 'dota2:tp', steps: [], weight: 10, safe_only: false };
  // [game_data's answer for dota2, the key's name in the summary and the key list]
  const cases = [
    [null, 'tp (Ctrl+KeyT)'],
    [{}, 'tp (Ctrl+KeyT)'],
    [{ actions: 'x' }, 'tp (Ctrl+KeyT)'],
    [{ actions: [null, { id: 'tp' }] }, 'tp (Ctrl+KeyT)'],
    ['fail', 'tp (Ctrl+KeyT)'],
    [{ actions: [{ id: 'tp', name_en: 'Teleport' }] }, 'Teleport (Ctrl+KeyT)'],
  ];
  for (const [answer, label] of cases) {
    await open({ enabled: false, amount: 300, mode: 'wheel', spin_s: 12, options: [option] }, undefined, { dota2: answer });
    const name = JSON.stringify(answer);
    await page.waitForFunction((l) => document.querySelector('#rl-list .ro[data-id="g"] .ro__summary')?.textContent === l, label, { timeout: 15000 })
      .catch(() => {});
    assert.equal(await page.textContent('#rl-list .ro[data-id="g"] .ro__summary'), label, name);
    await page.click('#rl-list .ro[data-id="g"] .ro__name');
    assert.equal(await page.$eval('#rl-list .ro__key', (s) => s.selectedOptions[0]?.textContent), label, name);
    await page.click('#rl-on');
    assert.deepEqual((await saved()).options, [option], name);
    assert.deepEqual(errors, [], name);
  }
});

test('the administrator hint shows only while the program is not administrator; its restart shows a failure', async () => {
  const state = (admin) => ({ url: 'http://127.0.0.1:8765/roulette?k=abc', admin, cooldowns: {}, chances: null, fight: false, vote_ok: true });
  // [roulette_state's answer, the hint shown, relaunch_admin's failure, the toast it gives]
  const cases = [
    [state(true), false], // Linux: always administrator
    ['fail', false], // not known: nothing to offer
    [state(false), true, 'Nothing here needs administrator rights, so the program does not restart as administrator',
      'Nothing here needs administrator rights, so the program does not restart as administrator'],
    [state(false), true, '', 'Could not restart'],
  ];
  for (const [answer, shown, failure, toast] of cases) {
    await open(undefined, answer);
    const label = JSON.stringify(answer);
    assert.equal(await page.isVisible('#rl-admin'), shown, label);
    if (!shown) continue;
    assert.equal(await page.textContent('#rl-admin .panel__hint'),
      'Blocking the keyboard and mouse only reaches a game that runs as administrator when this program runs as administrator too.');
    await page.evaluate((text) => {
      __fake.handlers.relaunch_admin = () => {
        throw text;
      };
    }, failure);
    await page.click('#rl-admin-go');
    await page.waitForFunction((text) => {
      const node = document.getElementById('toast');
      return !node.hidden && node.textContent === text;
    }, toast, { timeout: 15000 });
    assert.equal(await page.$eval('#toast', (n) => n.classList.contains('is-bad')), true);
    assert.equal((await calls(page, 'relaunch_admin')).length, 1, label);
    assert.equal(await page.isVisible('#rl-admin'), true, 'the program keeps running and keeps the offer');
  }
  assert.deepEqual(errors, []);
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

test('the step editor keeps every field of every kind to its limits', async () => {
  const steps = [
    { kind: 'open', url: 'https://', on_game_screen: true },
    { kind: 'open', url: 'steam://install/', on_game_screen: false },
    { kind: 'run', path: '', args: '', hidden: false },
    { kind: 'close_game', force: false },
    { kind: 'block', keyboard: true, mouse: false, seconds: 20 },
    { kind: 'mouse_speed', speed: 1, seconds: 20 },
    { kind: 'mouse_wander', seconds: 5, range: 600 },
    { kind: 'delay', ms: 1000 },
    { kind: 'future_kind', x: 1 },
  ];
  await open({ enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options: [{ id: 'e', name: 'E', enabled: true, cooldown_s: 0, key: '', steps, weight: 10 }] });
  await page.click('#rl-list .ro[data-id="e"] .ro__name');
  const step = (i) => page.locator('#rl-list .ro__editor .ro__step').nth(i);
  const cases = [
    [0, '.ro__url', '  https://x.test/a  ', 'url', 'https://x.test/a'],
    [1, '.ro__steam-id', ' 57a0 ', 'url', 'steam://install/570'],
    [2, '.ro__path', '  "/opt/game/run.sh" ', 'path', '/opt/game/run.sh'],
    [2, '.ro__args', '--windowed -x', 'args', '--windowed -x'],
    [4, '[data-field=seconds]', '500', 'seconds', 120],
    [4, '[data-field=seconds]', '0', 'seconds', 1],
    [4, '[data-field=seconds]', '', 'seconds', 20],
    [5, '[data-field=speed]', '25', 'speed', 20],
    [5, '[data-field=speed]', '', 'speed', 10],
    [5, '[data-field=seconds]', '301', 'seconds', 300],
    [6, '[data-field=seconds]', '61', 'seconds', 60],
    [6, '[data-field=range]', '10', 'range', 50],
    [6, '[data-field=range]', '9999', 'range', 3000],
    [7, '[data-field=delay]', '2.34', 'ms', 2300],
    [7, '[data-field=delay]', '0.05', 'ms', 100],
    [7, '[data-field=delay]', '61', 'ms', 60000],
    [7, '[data-field=delay]', '', 'ms', 1000],
  ];
  for (const [i, selector, value, key, expected] of cases) {
    const input = step(i).locator(selector);
    await input.fill(value);
    await input.dispatchEvent('change');
    assert.deepEqual((await saved()).options[0].steps[i][key], expected, `${selector} ${JSON.stringify(value)}`);
  }
  // The Steam field stays a Steam field; the toggles store their state.
  assert.equal(await step(1).locator('.ro__steam-id').inputValue(), '570');
  await step(0).locator('input[type=checkbox]').click();
  await step(3).locator('input[type=checkbox]').click();
  await step(4).locator('input[type=checkbox]').nth(1).click();
  const toggled = (await saved()).options[0].steps;
  assert.deepEqual([toggled[0].on_game_screen, toggled[3].force, toggled[4].mouse], [false, true, true]);
  // A kind the editor does not know: said so, still moved and deleted, and kept whole.
  assert.equal(await step(8).locator('.ro__other').textContent(), "This step can't be edited here");
  await step(8).locator('[data-action=up]').click();
  assert.deepEqual((await saved()).options[0].steps[7], { kind: 'future_kind', x: 1 });
  await step(7).locator('[data-action=remove]').click();
  assert.deepEqual((await saved()).options[0].steps.map((s) => s.kind), ['open', 'open', 'run', 'close_game', 'block', 'mouse_speed', 'mouse_wander', 'delay']);
  // A step added inside the open option, and the safe-only toggle.
  await page.selectOption('#rl-list .ro__add-kind', 'delay');
  await page.click('#rl-list .ro__add-step');
  await page.click('#rl-list .ro__safe-only input');
  const last = (await saved()).options[0];
  assert.deepEqual([last.steps.at(-1), last.safe_only], [{ kind: 'delay', ms: 1000 }, true]);
  assert.deepEqual(errors, []);
});

test('the installed programs: the "app" template opens the picker, a Steam game opens through Steam, browse names the option', async () => {
  await open({ enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options: [] });
  await page.selectOption('#rl-template', 'app');
  await page.click('#rl-add');
  await page.waitForSelector('#rl-list .ro__picker .app-picker-item');
  assert.equal((await calls(page, 'installed_apps')).length, 1);
  await page.fill('#rl-list .ro__picker .app-picker-search', 'dot');
  assert.deepEqual(await page.locator('#rl-list .ro__picker .app-picker-name').allTextContents(), ['Dota 2']);
  await page.click('#rl-list .ro__picker .app-picker-item');
  let option = (await saved()).options[0];
  assert.deepEqual([option.name, option.steps], ['Open Dota 2', [{ kind: 'open', url: 'steam://rungameid/570', on_game_screen: false }]]);
  assert.equal(await page.locator('#rl-list .ro__picker').count(), 0);

  // Browse into a run step of an option with a name: the path only.
  await page.selectOption('#rl-list .ro__add-kind', 'file');
  await page.click('#rl-list .ro__add-step');
  await page.click('#rl-list .ro__step[data-kind=run] .ro__browse');
  await page.waitForFunction(() => document.querySelector('#rl-list .ro__step[data-kind=run] .ro__path')?.value === '/opt/tools/Run Me.sh');
  option = (await saved()).options[0];
  assert.deepEqual([option.name, option.steps[1].path], ['Open Dota 2', '/opt/tools/Run Me.sh']);

  // A name is trimmed, then cut to 60 characters, an emoji counting as one.
  for (const [typed, kept] of [['  ' + '😀'.repeat(61) + '  ', '😀'.repeat(60)], ['  ' + 'n'.repeat(70), 'n'.repeat(60)]]) {
    await page.fill('#rl-list .ro__ed-name', typed);
    await page.dispatchEvent('#rl-list .ro__ed-name', 'change');
    await page.waitForFunction((want) => document.querySelector('#rl-list .ro__ed-name')?.value === want, kept);
    assert.equal((await saved()).options[0].name, kept);
  }

  // Without a name, browsing names the option after the file.
  await page.fill('#rl-list .ro__ed-name', '');
  await page.dispatchEvent('#rl-list .ro__ed-name', 'change');
  await page.click('#rl-list .ro__step[data-kind=run] .ro__browse');
  await page.waitForFunction(() => document.querySelector('#rl-list .ro__ed-name')?.value === 'Run Me');
  // A program from the list in place of a run step that has a path keeps the option's name.
  await page.click('#rl-list .ro__step[data-kind=run] .ro__installed');
  await page.fill('#rl-list .ro__picker .app-picker-search', 'gimp');
  await page.click('#rl-list .ro__picker .app-picker-item');
  option = (await saved()).options[0];
  assert.deepEqual([option.name, option.steps[1]], ['Run Me', { kind: 'run', path: '/usr/bin/gimp', args: '', hidden: false }]);
  assert.equal((await calls(page, 'installed_apps')).length, 1, 'the list is asked for once');
  assert.deepEqual(errors, []);
});

test('search in names and summaries, the four filters, and turning the shown options off', async () => {
  const options = [
    { id: 'a', name: 'Hop', enabled: true, cooldown_s: 0, key: 'jump', steps: [], weight: 10 },
    { id: 'b', name: 'Paint', enabled: true, cooldown_s: 0, key: '', steps: [{ kind: 'run', path: '/usr/bin/gimp', args: '', hidden: false }], weight: 10 },
    { id: 'c', name: 'Mouse', enabled: false, cooldown_s: 0, key: '', steps: [{ kind: 'block', keyboard: false, mouse: true, seconds: 20 }], weight: 10 },
  ];
  await open({ enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options }, { url: '', admin: true, cooldowns: { b: 60 }, chances: null, fight: false, vote_ok: true });
  const shown = () => page.$$eval('#rl-list .ro:not([hidden])', (rows) => rows.map((r) => r.dataset.id));
  const cases = [
    ['', 'all', ['a', 'b', 'c']],
    ['SPACE', 'all', ['a']],
    ['gimp', 'all', ['b']],
    ['PAI', 'all', ['b']],
    ['', 'ready', ['a']],
    ['', 'cooling', ['b']],
    ['', 'off', ['c']],
    ['o', 'off', ['c']],
  ];
  for (const [text, filter, ids] of cases) {
    await page.fill('#rl-search', text);
    await page.click(`#rl-filter-${filter}`);
    assert.deepEqual(await shown(), ids, `${JSON.stringify(text)} ${filter}`);
  }
  await page.fill('#rl-search', '');
  await page.click('#rl-filter-ready');
  await page.click('#rl-all-off');
  assert.deepEqual((await saved()).options.map((o) => o.enabled), [false, true, false]);
  assert.deepEqual(errors, []);
});

test('unknown step kinds and a thousand options render and are saved whole', async () => {
  // A thousand options do not fit in the page address the harness starts from: the page's own
  // get_state grows them from a count.
  await page.addInitScript(() => {
    const answer = globalThis.__fake?.handlers?.get_state;
    if (!answer) return;
    globalThis.__fake.handlers.get_state = () => {
      const state = answer();
      const r = state?.config?.roulette;
      if (r && typeof r.grow === 'number') {
        r.options = Array.from({ length: r.grow }, (_, i) => ({ id: `o${i}`, name: `Option ${i}`, enabled: true, cooldown_s: 0, key: '', steps: [{ kind: 'future_kind', x: 1 }], weight: 1 + (i % 100) }));
        delete r.grow;
      }
      return state;
    };
  });
  await open({ enabled: false, amount: 300, mode: 'wheel', spin_s: 12, grow: 1000 });
  assert.equal(await page.$$eval('#rl-list .ro', (n) => n.length), 1000);
  await page.click('#rl-on');
  const stored = await saved();
  assert.equal(stored.enabled, true);
  assert.equal(stored.options.length, 1000);
  assert.deepEqual(stored.options[5].steps, [{ kind: 'future_kind', x: 1 }]);
  assert.deepEqual(stored.options[999], { id: 'o999', name: 'Option 999', enabled: true, cooldown_s: 0, key: '', steps: [{ kind: 'future_kind', x: 1 }], weight: 100 });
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

test('a picture of the tab in two themes, an option open', async () => {
  const dir = process.env.ZT_SCREENS_DIR ?? path.join(repoDir, 'build', 'page-screens');
  await mkdir(dir, { recursive: true });
  const options = [
    { id: 'a', name: 'Jump', enabled: true, cooldown_s: 600, key: 'jump', steps: [{ kind: 'delay', ms: 1500 }], weight: 10, safe_only: true },
    { id: 'b', name: 'Open Dota 2', enabled: true, cooldown_s: 0, key: '', steps: [{ kind: 'run', path: '/usr/bin/gimp', args: '', hidden: false }], weight: 40 },
    { id: 'c', name: 'Mouse off', enabled: false, cooldown_s: 60, key: 'dota2:tp', steps: [{ kind: 'block', keyboard: false, mouse: true, seconds: 20 }], weight: 5 },
  ];
  for (const theme of ['studio', 'silence']) {
    await page.addInitScript(() => {
      globalThis.__fake ??= {};
      globalThis.__fake.handlers ??= {};
      globalThis.__fake.handlers.roulette_state = () => ({ url: 'http://127.0.0.1:17421/roulette?k=abc', admin: true, cooldowns: { a: 95 }, chances: null, fight: false, vote_ok: true });
      globalThis.__fake.handlers.save_config = () => null;
    });
    await load(page, server, { theme: { theme, asked: true }, state: settings({ enabled: true, amount: 300, mode: 'race', spin_s: 12, options }) });
    await page.click('#tab-roulette');
    await page.waitForFunction(() => document.getElementById('rl-url')?.value !== '');
    await page.click('#rl-list .ro[data-id="b"] .ro__name');
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(() => document.getElementById('rl-on').scrollIntoView({ block: 'start' }));
    await page.screenshot({ path: path.join(dir, `roulette-tab-${theme}-top.png`) });
    await page.evaluate(() => document.querySelector('#rl-list .ro[data-id="b"]').scrollIntoView({ block: 'start' }));
    await page.screenshot({ path: path.join(dir, `roulette-tab-${theme}-editor.png`) });
  }
  assert.deepEqual(errors.filter((e) => !e.includes('favicon')), []);
});

// ---- the view through redraws
const panes = () => page.evaluate(() => document.querySelector('.panes').scrollTop);
const topOf = (selector) => page.$eval(selector, (n) => n.getBoundingClientRect().top);
const scrollToBottom = () =>
  page.evaluate(() => {
    const p = document.querySelector('.panes');
    p.scrollTop = p.scrollHeight;
  });
// Clicks where the control is on screen, as the streamer's pointer does (no scrolling first).
async function clickInPlace(selector) {
  const box = await page.$eval(selector, (n) => {
    const r = n.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2, top: r.top, bottom: r.bottom };
  });
  const view = await page.$eval('.panes', (n) => n.getBoundingClientRect());
  assert.ok(box.top >= view.top && box.bottom <= view.bottom, `${selector} is in sight`);
  await page.mouse.click(box.x, box.y);
}

test('Add at the bottom of the options keeps the button in place and what is typed next names the new option', async () => {
  const option = (id, steps) => ({ id, name: id, enabled: true, cooldown_s: 0, key: '', steps, weight: 10, safe_only: false });
  // Being edited: an option that opens a site, near the bottom of the card.
  const options = [option('a', [{ kind: 'delay', ms: 5 }]), option('b', [{ kind: 'open', url: 'https://x.test/', on_game_screen: true }])];
  await open({ enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options });
  await page.click('#rl-list .ro[data-id="b"] .ro__name');
  await scrollToBottom();
  await page.selectOption('#rl-template', 'site');
  const before = await topOf('#rl-add');
  await clickInPlace('#rl-add');
  await page.keyboard.type('Chat opens a site');
  // The frames after the click, when rows take their real sizes, move nothing either.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await topOf('#rl-add'), before);
  const field = '#rl-list .ro--open .ro__ed-name';
  assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), field), true, 'the new name field has the focus');
  const box = await page.$eval(field, (n) => n.getBoundingClientRect());
  const view = await page.$eval('.panes', (n) => n.getBoundingClientRect());
  assert.ok(box.top >= view.top && box.bottom <= view.bottom, 'the new name field is in sight');
  await page.keyboard.press('Tab');
  assert.equal((await saved()).options[0].name, 'Chat opens a site');
  assert.deepEqual(errors, []);
});

test("Delete and a switch far down a long list keep the rows around them where they were, in a theme whose rows are the placeholder's height and one whose rows are not", async () => {
  // The rows out of sight stand at a placeholder size until seen; the themes' rows differ from it.
  // A list this long does not fit in the page address: the page's get_state grows it from a count.
  for (const theme of ['studio', 'amber']) {
    await page.addInitScript(() => {
      globalThis.__fake ??= {};
      globalThis.__fake.handlers ??= {};
      globalThis.__fake.handlers.roulette_state = () => ({ url: '', admin: true, cooldowns: {}, chances: null, fight: false, vote_ok: true });
      globalThis.__fake.handlers.save_config = () => null;
      const answer = globalThis.__fake.handlers.get_state;
      if (!answer) return;
      globalThis.__fake.handlers.get_state = () => {
        const state = answer();
        const r = state?.config?.roulette;
        if (r && typeof r.grow === 'number') {
          r.options = Array.from({ length: r.grow }, (_, i) => ({ id: `o${i}`, name: `Option ${i}`, enabled: true, cooldown_s: 0, key: '', steps: [{ kind: 'delay', ms: 5 }], weight: 10, safe_only: false }));
          delete r.grow;
        }
        return state;
      };
    });
    await load(page, server, { theme: { theme, asked: true }, state: settings({ enabled: true, amount: 300, mode: 'wheel', spin_s: 12, grow: 120 }) });
    await page.click('#tab-roulette');
    await page.waitForSelector('#rl-list .ro[data-id="o100"]');
    await page.click('#rl-list .ro[data-id="o100"] .ro__name');
    await page.evaluate(() => document.querySelector('#rl-list .ro[data-id="o100"] .btn--danger').scrollIntoView({ block: 'center' }));
    const settled = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await settled();
    // [what is clicked, the row that must stay, the one it is measured against]
    const cases = [
      ['#rl-list .ro[data-id="o102"] [data-action=toggle]', '#rl-list .ro[data-id="o102"]'],
      ['#rl-list .ro[data-id="o100"] .btn--danger', '#rl-list .ro[data-id="o99"]'],
      ['#rl-list .ro[data-id="o100"] .btn--danger', '#rl-list .ro[data-id="o99"]'],
    ];
    for (const [click, kept] of cases) {
      const before = await topOf(kept);
      await clickInPlace(click);
      await settled();
      assert.equal(Math.round(await topOf(kept)), Math.round(before), `${theme}: ${click}`);
    }
    assert.equal(await page.$$eval('#rl-list .ro[data-id="o100"]', (n) => n.length), 0, 'deleted');
    assert.equal((await saved()).options.length, 119);
  }
  assert.deepEqual(errors, []);
});

test('an option with nothing to do is not ready, in its row, the count and the Ready filter', async () => {
  const o = (id, extra) => ({ id, name: id, enabled: true, cooldown_s: 0, key: '', steps: [], weight: 10, safe_only: false, ...extra });
  const options = [
    o('empty'),
    o('gone', { key: 'gone:x' }),
    o('key', { key: 'jump' }), // a key action that presses a key
    o('nokey', { key: 'silent' }), // a key action with neither a key nor steps
    o('steps', { key: 'runs' }), // a key action without a key that runs steps of its own
    o('own', { steps: [{ kind: 'delay', ms: 5 }] }),
  ];
  await page.addInitScript(() => {
    globalThis.__fake ??= {};
    globalThis.__fake.handlers ??= {};
    const answer = globalThis.__fake.handlers.get_state;
    if (!answer) return;
    globalThis.__fake.handlers.get_state = () => {
      const state = answer();
      state.config.ai.custom.push({ id: 'silent', code: '', mods: [], enabled: true }, { id: 'runs', code: '', mods: [], enabled: true, extra: [{ kind: 'delay', ms: 5 }] });
      return state;
    };
  });
  await open({ enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options });
  const statuses = await page.$$eval('#rl-list .ro', (rows) => Object.fromEntries(rows.map((r) => [r.dataset.id, r.querySelector('.ro__status').textContent])));
  assert.deepEqual(statuses, { empty: 'Not set up', gone: 'Not set up', key: '33%', nokey: 'Not set up', steps: '33%', own: '33%' });
  assert.equal(await page.textContent('#rl-count'), '6 total · 6 on · 3 ready');
  await page.click('#rl-filter-ready');
  assert.deepEqual(await page.$$eval('#rl-list .ro:not([hidden])', (rows) => rows.map((r) => r.dataset.id)), ['key', 'steps', 'own']);
  // A new "Empty option" is counted as it is: there but not ready.
  await page.click('#rl-filter-all');
  await page.selectOption('#rl-template', 'empty');
  await page.click('#rl-add');
  assert.equal(await page.textContent('#rl-count'), '7 total · 7 on · 3 ready');
  assert.equal(await page.textContent('#rl-list .ro--open .ro__status'), 'Not set up');
  assert.deepEqual(errors, []);
});
