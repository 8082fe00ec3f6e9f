// The game's own key binds on the ai tab: copying a report into the key actions, the line of
// unknown binds, automatic reading, and the Steam account picker.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { calls, defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;

const catalogue = {
  actions: [
    { id: 'jump', bind_ref: '+jump' },
    { id: 'duck', bind_ref: '+duck' },
    { id: 'back', bind_ref: 'MoveForward', note: 'Scale=-1 walks back' },
    { id: 'hand', bind_ref: '+use' },
    { id: 'none' },
  ],
};

const config = () => ({
  ...defaultState().config,
  ai: {
    read_binds: false,
    steam_account: 0,
    custom: [],
    games: {
      cs2: [
        { id: 'jump', code: 'KeyJ', mods: ['ctrl'], manual: false },
        { id: 'duck', code: 'KeyC', mods: [], manual: true },
        { id: 'back', code: '', mods: [], manual: false },
        { id: 'hand', code: 'KeyE', mods: [], manual: false },
        { id: 'none', code: 'KeyN', mods: [], manual: false },
      ],
    },
  },
});

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page } = await framePage(browser));
  await load(page, server, { state: { ...defaultState(), config: config() } });
});

beforeEach(async () => {
  await page.evaluate(() => (__fake.calls.length = 0));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('a report sets the keys of actions not set by hand and counts them', async () => {
  const result = await page.evaluate(async (doc) => {
    const { applyBindsReport } = await import('/main/binds.js');
    const { cfg } = await import('/main/settings.js');
    const copy = structuredClone(cfg());
    const report = {
      found: true,
      binds: {
        '+jump': { code: 'Space', mods: [] },
        '+duck': { code: 'ControlLeft', mods: [] },
        'MoveForward:-1': { code: 'KeyS', mods: ['shift'] },
        MoveForward: { code: 'KeyW', mods: [] },
        '+reload': { code: 'KeyR', mods: [] },
      },
    };
    const { taken, unknown } = applyBindsReport(copy, 'cs2', report, doc);
    return { taken, unknown: unknown.map(([name]) => name), actions: copy.ai.games.cs2 };
  }, catalogue);
  assert.equal(result.taken, 2);
  const byId = Object.fromEntries(result.actions.map((a) => [a.id, [a.code, a.mods]]));
  assert.deepEqual(byId, {
    jump: ['Space', []],
    duck: ['KeyC', []], // set by hand: untouched
    back: ['KeyS', ['shift']], // the negative axis
    hand: ['KeyE', []], // no bind for it
    none: ['KeyN', []],
  });
  assert.deepEqual(result.unknown, ['MoveForward', '+reload']);
});

test('the unknown line shows the first 40 names without ":-1" and the count of the rest', async () => {
  const texts = await page.evaluate(async () => {
    const { unknownBindsText } = await import('/main/binds.js');
    const many = Array.from({ length: 45 }, (_, i) => [`cmd${i}${i === 0 ? ':-1' : ''}`, { code: 'KeyA', mods: ['ctrl'] }]);
    return {
      many: unknownBindsText(many),
      few: unknownBindsText([['<b>x</b>', { code: 'Digit1', mods: [] }]]),
      none: unknownBindsText([]),
    };
  });
  assert.ok(texts.many.startsWith('45 more bindings in the game'), texts.many);
  assert.ok(texts.many.includes(': cmd0 → Ctrl+A, cmd1 → Ctrl+A'), texts.many);
  assert.ok(texts.many.includes('cmd39 → Ctrl+A and 5 more.'), texts.many);
  assert.ok(!texts.many.includes('cmd40'));
  assert.ok(texts.few.endsWith(': <b>x</b> → 1.'), texts.few);
  assert.equal(texts.none, null);
});

test('reading shows the note, the count, saves, and runs by itself once per game', async () => {
  const out = await page.evaluate(async (doc) => {
    const { bindsReader } = await import('/main/binds.js');
    const { cfg, flush } = await import('/main/settings.js');
    let game = 'cs2';
    let redraws = 0;
    const reader = bindsReader({ game: () => game, config: cfg, catalogue: () => doc, redraw: () => redraws++ });
    __fake.handlers.read_binds = () => ({ found: false, path: '', note: 'No file here', binds: {} });
    await reader.read();
    const note = reader.status.textContent;
    __fake.handlers.read_binds = () => ({ found: false, path: '', note: '', binds: {} });
    await reader.read();
    const empty = reader.status.textContent;
    __fake.handlers.read_binds = () => ({ found: true, path: '/k', note: '', binds: { '+jump': { code: 'Space', mods: [] } } });
    await reader.read();
    const done = reader.status.textContent;
    await flush();
    const saved = __fake.calls.filter((c) => c.name === 'save_config').at(-1)?.args.config.ai.games.cs2[0].code;
    const redrawsAfterRead = redraws;

    // Automatic reading: only with the setting on, once per game.
    __fake.calls.length = 0;
    reader.drawn();
    cfg().ai.read_binds = true;
    reader.drawn();
    reader.drawn();
    await new Promise((r) => setTimeout(r, 50));
    const autoCalls = __fake.calls.filter((c) => c.name === 'read_binds').length;
    game = '';
    await reader.read();
    return { note, empty, done, saved, redraws: redrawsAfterRead, autoCalls, hidden: reader.unknownLine.hidden };
  }, catalogue);
  assert.equal(out.note, 'No file here');
  assert.equal(out.empty, 'Game settings not found, the default keys stay.');
  assert.match(out.done, /^Keys taken from the game's settings: 1\./);
  assert.equal(out.saved, 'Space');
  assert.equal(out.redraws, 1);
  assert.equal(out.autoCalls, 1);
  assert.equal(out.hidden, true);
  assert.equal(await page.textContent('#toast'), 'Choose a game first');
});

test('the account picker hides below two accounts; a choice saves and reads again', async () => {
  const out = await page.evaluate(async () => {
    const { steamAccountPicker } = await import('/main/binds.js');
    const { cfg, flush } = await import('/main/settings.js');
    let rereads = 0;
    const picker = steamAccountPicker({ game: () => 'cs2', config: cfg }, () => rereads++);
    document.body.append(picker.select);
    __fake.handlers.steam_accounts = () => [{ id: 7, name: 'Solo', played_at: 1 }];
    await picker.refresh();
    const hiddenWithOne = picker.select.hidden;
    __fake.handlers.steam_accounts = () => [
      { id: 7, name: '<i>Solo</i>', played_at: 2 },
      { id: 9, name: 'Duo', played_at: 1 },
    ];
    await picker.refresh();
    const options = [...picker.select.options].map((o) => [o.value, o.textContent]);
    picker.select.value = '9';
    picker.select.dispatchEvent(new Event('change'));
    await flush();
    const saved = __fake.calls.filter((c) => c.name === 'save_config').at(-1)?.args.config.ai.steam_account;
    return { hiddenWithOne, hidden: picker.select.hidden, options, saved, rereads, italic: picker.select.querySelector('i') };
  });
  assert.equal(out.hiddenWithOne, true);
  assert.equal(out.hidden, false);
  assert.deepEqual(out.options, [['0', 'Steam account: automatic'], ['7', '<i>Solo</i>'], ['9', 'Duo']]);
  assert.equal(out.saved, 9);
  assert.equal(out.rereads, 1);
  assert.equal(out.italic, null);
});
