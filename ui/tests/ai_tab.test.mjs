// The layout tab and the game picker: the rules of the tab's fields, the merge with the catalogue,
// key capture, the phrase tester's answers, and choosing a game.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;

const dota = {
  actions: [
    { id: 'ability_q', name_en: 'Stun', name_ru: 'Оглушение', danger: 'medium', default_key: 'KeyQ' },
    { id: 'item_blink', name_en: 'Blink', danger: 'high', default_key: 'KeyB', default_mods: ['alt'], press: 'hold', repeat: 2, then_click: 'left' },
    { id: 'move_back', name_en: 'Walk back', danger: 'odd' },
    { id: 'shop', name_en: '<img src=x onerror=alert(1)>' },
  ],
};

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page } = await framePage(browser));
  await load(page, server, {
    state: { ...defaultState(), config: { ...defaultState().config, game: 'dota2', game_exe: 'dota2.exe', risk_ok: [],
      ai: { enabled: false, game: '', min_confidence: 0.6, cooldown_s: 10, read_binds: false, steam_account: 0,
        custom: [], games: { dota2: [{ id: 'gone', enabled: true, code: 'KeyG', mods: [], manual: false }] } } } },
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('confidence, sections, the catalogue merge and a new general action', async () => {
  const out = await page.evaluate(async (doc) => {
    const m = await import('/main/ai.js');
    const config = { ai: { games: { dota2: [{ id: 'gone', code: 'KeyG' }, { id: 'ability_q', code: 'KeyW', enabled: true }] } } };
    const merged = m.mergeCatalogue(config, 'dota2', doc);
    const again = m.mergeCatalogue(config, 'dota2', doc);
    return {
      conf: ['20', '100', '', '0', '75', 'x'].map(m.confidenceFrom),
      sections: ['ability_1', 'ultimate', 'ult', 'item_tango', 'tp', 'healthshot', 'move_left', 'use', 'next_weapon', 'taunt', 'user'].map(m.sectionOf),
      shown: merged.shown.map((a) => a.id),
      stored: config.ai.games.dota2.map((a) => a.id),
      blink: config.ai.games.dota2.find((a) => a.id === 'item_blink'),
      back: config.ai.games.dota2.find((a) => a.id === 'move_back').min_amount,
      kept: config.ai.games.dota2.find((a) => a.id === 'ability_q').code,
      changed: [merged.changed, again.changed],
      fresh: m.newGeneralAction('KeyK', 36 ** 3),
      names: [m.displayName({ id: 'ability_q' }, doc.actions[0], 'ru'), m.displayName({ id: 'ability_q' }, doc.actions[0], 'uk'), m.displayName({ id: 'x', custom_name: 'Mine' }, doc.actions[0], 'en')],
      aliases: [m.aliasesOf({ aliases: ['стан', 'stun', 'a', 'b', 'c', 'd'] }, 'en'), m.aliasesOf({ aliases_ru: ['стан'], aliases: ['x'] }, 'ru')],
    };
  }, dota);
  assert.deepEqual(out.conf, [0.3, 0.99, 0.6, 0.6, 0.75, 0.6]);
  assert.deepEqual(out.sections, ['skills', 'skills', 'skills', 'items', 'items', 'items', 'control', 'control', 'control', 'other', 'other']);
  assert.deepEqual(out.shown, ['ability_q', 'item_blink', 'move_back', 'shop']);
  assert.deepEqual(out.stored, ['gone', 'ability_q', 'item_blink', 'move_back', 'shop']); // the removed one is kept
  assert.deepEqual(out.blink, { id: 'item_blink', enabled: false, min_amount: 1000, code: 'KeyB', mods: ['alt'], hold_s: 2, repeat: 2, manual: false, then_click: 'left' });
  assert.equal(out.back, 100); // an odd danger prices as low
  assert.equal(out.kept, 'KeyW');
  assert.deepEqual(out.changed, [true, false]);
  assert.equal(out.fresh.id, 'custom-1000');
  assert.deepEqual({ ...out.fresh, id: undefined }, { id: undefined, custom_name: '', code: 'KeyK', mods: [], group: '', amount_on: true,
    amount_mode: 'exact', min_amount: 100, amount_to: 0, words: '', require_both: false, points_on: false,
    reward: { id: '', title: '', cost: 1000, prompt: '' }, points_cooldown_s: 0, hold_s: 0, repeat: 1, gap_ms: 500,
    for_s: 0, block_input: false, enabled: true, manual: true, extra: [] });
  assert.deepEqual(out.names, ['Оглушение', 'Stun', 'Mine']);
  assert.deepEqual(out.aliases, [['stun', 'a', 'b', 'c'], ['стан']]);
});

test('capture takes a key with its modifiers, side buttons, the wheel and list-view clicks', async () => {
  const out = await page.evaluate(async () => {
    const { captureFrom } = await import('/main/ai.js');
    const key = (code, mods = {}) => ({ type: 'keydown', code, ...mods });
    return [
      captureFrom(key('Escape')),
      captureFrom(key('ShiftLeft', { shiftKey: true })),
      captureFrom(key('KeyK', { ctrlKey: true, shiftKey: true })),
      captureFrom(key('KeyK', { metaKey: true, altKey: true })),
      captureFrom({ type: 'mousedown', button: 3 }),
      captureFrom({ type: 'mousedown', button: 4 }),
      captureFrom({ type: 'mousedown', button: 0 }),
      captureFrom({ type: 'mousedown', button: 0, onKeyCap: true }, { listView: true }),
      captureFrom({ type: 'mousedown', button: 1, onKeyCap: true }, { listView: true }),
      captureFrom({ type: 'mousedown', button: 2, onKeyCap: true }, { listView: true }),
      captureFrom({ type: 'wheel', deltaY: -3 }),
      captureFrom({ type: 'wheel', deltaY: 5 }),
    ];
  });
  assert.deepEqual(out, [
    'cancel', null, { code: 'KeyK', mods: ['ctrl', 'shift'] }, { code: 'KeyK', mods: ['alt', 'win'] },
    { code: 'Mouse4', mods: [] }, { code: 'Mouse5', mods: [] }, null,
    { code: 'Mouse1', mods: [] }, { code: 'Mouse3', mods: [] }, { code: 'Mouse2', mods: [] },
    { code: 'WheelUp', mods: [] }, { code: 'WheelDown', mods: [] },
  ]);
});

test('the inspector keeps every field inside its limits', async () => {
  const out = await page.evaluate(async () => {
    const { FIELDS, isBeatRight, wanderOf } = await import('/main/ai.js');
    const cases = [
      ['price', '-5', (a) => [a.min_amount, a.amount_on]], ['price', '250', (a) => [a.min_amount, a.amount_on]],
      ['words', 'ы'.repeat(250), (a) => Array.from(a.words).length], ['reward_title', 'x'.repeat(60), (a) => a.reward.title.length],
      ['reward_cost', '0', (a) => a.reward.cost], ['points_cooldown_s', '-1', (a) => a.points_cooldown_s],
      ['hold_s', '12', (a) => a.hold_s], ['hold_s', '-1', (a) => a.hold_s], ['hold_s', '1.5', (a) => a.hold_s],
      ['repeat', '0', (a) => a.repeat], ['repeat', '99', (a) => a.repeat], ['for_s', '500', (a) => a.for_s],
      ['gap_ms', '1', (a) => a.gap_ms], ['gap_ms', '', (a) => a.gap_ms], ['gap_ms', '999999', (a) => a.gap_ms],
    ];
    const got = cases.map(([field, value, read]) => {
      const a = { mods: [], extra: [] };
      FIELDS[field](a, value);
      return read(a);
    });
    const a = { mods: ['alt'], extra: [{ kind: 'delay', seconds: 1 }], then_click: '' };
    FIELDS.mod(a, ['ctrl', true]);
    FIELDS.mod(a, ['shift', true]);
    const mods = [...a.mods];
    FIELDS.quick_cast(a, false);
    const click = a.then_click;
    FIELDS.beat_right(a, true);
    const beat = [a.for_s, a.gap_ms, isBeatRight(a)];
    FIELDS.beat_right(a, false);
    const unbeat = [a.for_s, a.gap_ms];
    FIELDS.wander(a, ['99', '10']);
    const wander = { ...wanderOf(a) };
    FIELDS.wander(a, ['0', '600']);
    const extra = a.extra.map((s) => s.kind);
    FIELDS.unbind(a);
    return { got, mods, manual: a.manual, click, beat, unbeat, wander, extra, unbound: [a.code, a.mods, a.enabled] };
  });
  assert.deepEqual(out.got, [[0, false], [250, true], 200, 45, 1, 0, 10, 0, 1.5, 1, 50, 120, 5, 500, 60000]);
  assert.deepEqual(out.mods, ['ctrl', 'shift', 'alt']);
  assert.equal(out.manual, true);
  assert.equal(out.click, 'left');
  assert.deepEqual(out.beat, [1, 10, true]);
  assert.deepEqual(out.unbeat, [0, 500]);
  assert.deepEqual(out.wander, { kind: 'mouse_wander', seconds: 60, range: 50 });
  assert.deepEqual(out.extra, ['delay']);
  assert.deepEqual(out.unbound, ['', [], false]);
});

test('the phrase tester says what the answer would press', async () => {
  const out = await page.evaluate(async () => {
    const { probeLines } = await import('/main/ai.js');
    const actions = [{ id: 'stun', code: 'KeyQ', mods: [], min_amount: 300 }, { id: 'nokey', code: '', mods: [], min_amount: 0 }];
    const entries = new Map([['stun', { id: 'stun', name_en: 'Stun' }]]);
    const ask = (answer, amount = 300) => probeLines(answer, { actions, entries, minConfidence: 0.6, amount, lang: 'en' });
    return [
      ask({ action: 'none', confidence: 0.12 }),
      ask({ action: 'unknown', confidence: 0.9 }),
      ask({ action: 'stun', confidence: 0.5 }),
      ask({ action: 'stun', confidence: 0.9 }, 100),
      ask({ action: 'stun', confidence: 0.9, via: 'alias' }),
      ask({ action: 'stun', confidence: 0.9, via: 'ability' }),
    ];
  });
  assert.deepEqual(out[0], { lines: ['The AI found no action (confidence 12%).'], code: null });
  assert.equal(out[1].lines[0], 'The AI found no action (confidence 90%).');
  assert.deepEqual(out[2].lines, ['The AI would press Q: Stun (confidence 50%).', "Below the confidence threshold: it wouldn't fire."]);
  assert.deepEqual(out[3].lines, ['The AI would press Q: Stun (confidence 90%).', 'This amount is too small: the action costs 300.']);
  assert.equal(out[4].lines[1], 'Found by a word.');
  assert.equal(out[5].lines[1], 'Found by what the action does.');
  assert.equal(out[5].code, 'KeyQ');
});

test('a window of r5apex_dx12.exe picks Apex with both executables; the risk question adds to risk_ok', async () => {
  const out = await page.evaluate(async () => {
    const { chooseWindow, gamePicker } = await import('/main/games.js');
    const config = { game: '', game_exe: '', ai: { game: 'x' }, risk_ok: [] };
    chooseWindow(config, { exe: 'R5Apex_DX12', title: 'Apex Legends' });
    const apex = { ...config, ai: { ...config.ai } };
    chooseWindow(config, { exe: 'notepad.exe', title: 'x' });
    const custom = { game: config.game, game_exe: config.game_exe };

    const live = { game: '', game_exe: '', ai: { game: '' }, risk_ok: [] };
    let commits = 0;
    __fake.handlers.installed_steam = ({ ids }) => ids.filter((id) => id === 570);
    const picker = gamePicker({ config: () => live, commit: () => commits++ });
    document.body.append(picker.root);
    await picker.refreshInstalled();
    const dotaTags = [...picker.root.querySelectorAll('[data-game="dota2"] .tag')].map((n) => n.textContent);
    picker.root.querySelector('[data-game="pubg"]').click();
    const asked = !picker.root.querySelector('.game-risk').hidden && live.game === '';
    picker.root.querySelector('.game-risk [data-act="accept"]').click();
    return { apex, custom, dotaTags, asked, live, commits };
  });
  assert.deepEqual(out.apex, { game: 'apex', game_exe: 'r5apex.exe, r5apex_dx12.exe', ai: { game: '' }, risk_ok: [] });
  assert.deepEqual(out.custom, { game: 'custom', game_exe: 'notepad.exe' });
  assert.deepEqual(out.dotaTags, ['AI', 'installed']);
  assert.equal(out.asked, true);
  assert.deepEqual(out.live, { game: 'pubg', game_exe: 'TslGame.exe', ai: { game: '' }, risk_ok: ['pubg'] });
  assert.equal(out.commits, 1);
});

test('the tab draws the game actions on their keys, names as text, and keeps the settings whole', async () => {
  const out = await page.evaluate(async (doc) => {
    __fake.handlers.ai_games = () => ({ games: [{ id: 'dota2', name: 'Dota 2', exe: ['dota2.exe'], version: 1 }], context: { game: 'dota2', hero: 'npc_dota_hero_axe' } });
    __fake.handlers.game_data = () => doc;
    __fake.handlers.steam_accounts = () => [];
    const { gotoTab } = await import('/main/tabs.js');
    gotoTab('ai');
    await new Promise((r) => setTimeout(r, 300));
    const pane = document.getElementById('pane-ai');
    const keyQ = pane.querySelector('[data-code="KeyQ"]');
    const keyB = pane.querySelector('[data-code="KeyB"]');
    const sections = [...pane.querySelectorAll('#ai-sec .sec')].map((b) => b.dataset.sec);
    const img = pane.querySelector('img');
    const free = [...pane.querySelectorAll('#afree .free')].map((b) => b.textContent);
    keyQ.click();
    const inspector = pane.querySelector('#ainsp h3')?.textContent;
    const { flush, cfg } = await import('/main/settings.js');
    await flush();
    const saved = __fake.calls.filter((c) => c.name === 'save_config').at(-1)?.args.config.ai.games.dota2.map((a) => a.id);
    return {
      hero: pane.querySelector('.ai-hero').textContent,
      risk: pane.querySelector('.ai-risk')?.textContent ?? null,
      keyQ: keyQ?.querySelector('.key__act')?.textContent, keyBRisky: keyB?.classList.contains('is-risky'),
      keyBMods: keyB?.querySelector('.key__mods')?.textContent,
      sections, img, free, inspector, saved, conf: pane.querySelector('#ai-conf').value,
      stored: cfg().ai.games.dota2.length,
    };
  }, dota);
  assert.equal(out.hero, 'In the game: axe');
  assert.equal(out.risk, null);
  assert.equal(out.keyQ, 'Stun');
  assert.equal(out.keyBRisky, true);
  assert.equal(out.keyBMods, 'A');
  assert.deepEqual(out.sections, ['all', 'skills', 'items', 'control', 'other']);
  assert.equal(out.img, null);
  assert.deepEqual(out.free, ['Walk back', '<img src=x onerror=alert(1)>']);
  assert.equal(out.inspector, 'Stun');
  assert.deepEqual(out.saved, ['gone', 'ability_q', 'item_blink', 'move_back', 'shop']);
  assert.equal(out.conf, '60');
  assert.equal(out.stored, 5);
});

test('a redraw while the phrase is typed keeps the field, its caret and every letter', async () => {
  await page.evaluate(async (doc) => {
    __fake.handlers.ai_games = () => ({ games: [{ id: 'dota2', name: 'Dota 2', exe: ['dota2.exe'], version: 1 }], context: null });
    __fake.handlers.game_data = () => doc;
    __fake.handlers.steam_accounts = () => [];
    __fake.handlers.ai_probe = () => ({ action: 'none', confidence: 0.1 });
    const { gotoTab } = await import('/main/tabs.js');
    gotoTab('ai');
    await new Promise((r) => setTimeout(r, 300));
    document.getElementById('ai-probe-text').value = '';
  }, dota);
  await page.click('#ai-probe-text');
  await page.keyboard.type('stun');
  // The tab redraws (a settings event, a game's data arriving) between two letters.
  await page.evaluate(() => __fake.emit('config', {}));
  await page.keyboard.type(' h');
  await page.evaluate(() => __fake.emit('config', {}));
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.type('x');
  await page.evaluate(() => __fake.emit('config', {}));
  await page.keyboard.press('End');
  await page.keyboard.type('im now');
  const out = await page.evaluate(async () => {
    const field = document.getElementById('ai-probe-text');
    const focused = document.activeElement === field;
    document.getElementById('ai-probe-go').click();
    await new Promise((r) => setTimeout(r, 50));
    return { focused, value: field.value, asked: __fake.calls.filter((c) => c.name === 'ai_probe').at(-1)?.args.text };
  });
  assert.deepEqual(out, { focused: true, value: 'stun xhim now', asked: 'stun xhim now' });
});

test('odd documents, unknown key codes and a failing catalogue list leave the tab drawn and the settings whole', async () => {
  const out = await page.evaluate(async () => {
    const { buildAiTab } = await import('/main/ai.js');
    const { cfg, commit } = await import('/main/settings.js');
    const pane = document.createElement('section');
    document.body.append(pane);
    const services = { cfg, commit, toast: () => {}, gotoTab: () => {}, tab: () => 'ai' };
    const before = JSON.stringify(cfg().ai.custom);
    cfg().ai.custom.push({ id: 'custom-x', code: 'NoSuchKey', mods: ['hyper'], enabled: true, min_amount: 5 });

    __fake.handlers.ai_games = () => {
      throw 'service down';
    };
    const failing = buildAiTab(services, pane);
    await failing.show();
    const failingText = pane.textContent;

    __fake.handlers.ai_games = () => ({ games: [{ id: 'cs2', name: 'CS2', exe: [], version: 1 }], context: null });
    __fake.handlers.game_data = () => ({ name: 'no actions here' });
    cfg().ai.game = 'cs2';
    const bare = buildAiTab(services, pane);
    await bare.show();
    await new Promise((r) => setTimeout(r, 100));
    const bareKeys = pane.querySelectorAll('.key').length;
    const free = [...pane.querySelectorAll('#afree .free')].map((b) => b.dataset.id);
    cfg().ai.game = '';
    cfg().ai.custom.pop();
    return { failingText, bareKeys, free, kept: JSON.stringify(cfg().ai.custom) === before, games: Object.keys(cfg().ai.games) };
  });
  assert.ok(out.failingText.includes("ZAV's service can't be reached, so the games and their actions aren't here yet: service down"), out.failingText);
  assert.ok(out.bareKeys > 60);
  assert.deepEqual(out.free, []); // the unknown code sits on no key of the picture and is not lost
  assert.equal(out.kept, true);
  assert.ok(out.games.includes('dota2'));
});

test("without the games list the tab says the service can't be reached and why, then fills in once the list comes", async () => {
  const out = await page.evaluate(async () => {
    const { gotoTab } = await import('/main/tabs.js');
    const { cfg } = await import('/main/settings.js');
    const pane = document.getElementById('pane-ai');
    const answer = (list) => (__fake.handlers.ai_games = () => list);
    answer({ games: [], context: null, problem: 'no ZAV account is signed in on this computer' });
    __fake.handlers.game_data = () => ({ actions: [{ id: 'ability_q', name_en: 'Stun', default_key: 'KeyQ' }] });
    gotoTab('live');
    gotoTab('ai');
    const until = async (check) => {
      for (let i = 0; i < 300 && !check(); i++) await new Promise((r) => setTimeout(r, 50));
      return check();
    };
    const game = () => pane.querySelector('#ai-game')?.textContent ?? '';
    await until(() => game().includes('no ZAV account'));
    const down = { game: game(), text: pane.textContent, links: pane.querySelectorAll('#ai-game .link').length };
    // The switch is a themed one: a button that says its state.
    const on = pane.querySelector('#ai-on');
    const before = cfg().ai.enabled;
    on.click();
    const switched = { tag: on.tagName, role: on.getAttribute('role'), checked: pane.querySelector('#ai-on').getAttribute('aria-checked'), stored: cfg().ai.enabled !== before };
    pane.querySelector('#ai-on').click();
    // The tab asks again by itself: first the list is on its way, then it is there.
    answer({ games: [], context: null });
    await until(() => game().includes('Getting'));
    const loading = game();
    answer({ games: [{ id: 'dota2', name: 'Dota 2', exe: ['dota2.exe'], version: 1 }], context: null });
    await until(() => pane.querySelector('#akb'));
    return { down, switched, loading, filled: Boolean(pane.querySelector('#akb')), head: game() };
  });
  assert.equal(out.down.game, "ZAV's service can't be reached, so the games and their actions aren't here yet: no ZAV account is signed in on this computer");
  for (const wrong of ["doesn't know this game", 'Choose the game you play first', 'Choose a game']) assert.ok(!out.down.text.includes(wrong), wrong);
  assert.equal(out.down.links, 0);
  assert.deepEqual(out.switched, { tag: 'BUTTON', role: 'switch', checked: 'true', stored: true });
  assert.equal(out.loading, "Getting the list of games from ZAV's service…");
  assert.equal(out.filled, true);
  assert.match(out.head, /Dota 2/);
});
