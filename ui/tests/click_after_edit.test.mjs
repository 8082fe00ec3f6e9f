// A click lands where it was aimed: the blur of a field just typed in commits it (and a "config"
// event may come) between the button's press and its release, and the row under the pointer stays
// the one that was pressed. Real pointer events: the press, a frame or two for the redraw, the release.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { defaultState, framePage, launch, load, repoDir, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;
let errors;

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page, errors } = await framePage(browser));
  await page.addInitScript(() => {
    globalThis.__fake ??= {};
    globalThis.__fake.handlers ??= {};
    Object.assign(globalThis.__fake.handlers, {
      roulette_state: () => ({ url: 'http://127.0.0.1:8765/roulette?k=abc', admin: true, cooldowns: {}, chances: null, fight: false, vote_ok: true }),
      save_config: () => null,
      learn_reward: () => null,
      ai_games: () => ({ games: [{ id: 'dota2', name: 'Dota 2', exe: ['dota2.exe'], version: 1 }], context: null }),
      game_data: () => ({ actions: [
        { id: 'ability_q', name_en: 'Stun', default_key: 'KeyQ' },
        { id: 'ability_w', name_en: 'Shield', default_key: 'KeyW' },
      ] }),
      steam_accounts: () => [],
    });
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r)))));

// Presses on the middle of `selector`, lets `between` run and the page draw, then releases.
async function pressAndRelease(selector, between = async () => {}) {
  await page.locator(selector).scrollIntoViewIfNeeded();
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} is in the page`);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await between();
  await frames();
  await page.mouse.up();
  await frames();
}

const option = (id, extra = {}) => ({ id, name: `Option ${id}`, enabled: true, cooldown_s: 600, key: '', steps: [{ kind: 'delay', ms: 500 }], weight: 10, safe_only: false, ...extra });

function state({ options = ['a', 'b', 'c', 'd'].map((id) => option(id)), commands = [] } = {}) {
  const s = defaultState();
  s.config.roulette = { enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options };
  s.config.tts = { muted: false, commands };
  s.config.game = 'dota2';
  s.config.game_exe = 'dota2.exe';
  s.config.ai = { enabled: false, game: '', min_confidence: 0.6, cooldown_s: 10, custom: [], games: {} };
  return s;
}

async function openRoulette(options) {
  errors.length = 0;
  await load(page, server, { state: state(options ? { options } : {}) });
  await page.click('#tab-roulette');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'roulette_state'));
}

const savedConfig = () =>
  page.evaluate(async () => {
    const { flush } = await import('/main/settings.js');
    await flush();
    return __fake.calls.filter((c) => c.name === 'save_config').at(-1)?.args.config ?? null;
  });

const row = (id) => `#rl-list .ro[data-id="${id}"]`;

// Opens option a and types a new name into it, leaving the field focused and uncommitted.
async function typeName(text) {
  await page.click(`${row('a')} .ro__name`);
  await page.fill(`${row('a')} .ro__ed-name`, '');
  await page.locator(`${row('a')} .ro__ed-name`).pressSequentially(text);
}

test('the open option’s header follows its name as it is typed', async () => {
  await openRoulette();
  await typeName('Jump twice');
  assert.equal(await page.textContent(`${row('a')} .ro__name`), 'Jump twice');
  await page.locator(`${row('a')} .ro__ed-name`).press('Backspace');
  assert.equal(await page.textContent(`${row('a')} .ro__name`), 'Jump twic');
  assert.deepEqual(errors, []);
});

const afterName = [
  {
    name: 'another option’s name opens it',
    target: `${row('c')} .ro__name`,
    check: async () => {
      assert.equal(await page.locator(`${row('c')}.ro--open`).count(), 1, 'option c is open');
      assert.equal(await page.locator(`${row('a')}.ro--open`).count(), 0);
    },
  },
  {
    name: 'another option’s switch turns it off',
    target: `${row('c')} .switch`,
    check: async () => {
      assert.equal(await page.getAttribute(`${row('c')} .switch`, 'aria-checked'), 'false');
      const c = (await savedConfig()).roulette.options.find((o) => o.id === 'c');
      assert.equal(c.enabled, false);
    },
  },
  {
    name: 'Delete of the open option asks to confirm',
    target: `${row('a')} .btn--danger`,
    check: async () => assert.equal(await page.getAttribute(`${row('a')} .btn--danger`, 'data-armed'), 'true'),
  },
  {
    name: 'Add a step adds the chosen step',
    target: `${row('a')} .ro__add-step`,
    check: async () => assert.equal(await page.locator(`${row('a')} .ro__step`).count(), 2),
  },
];

for (const c of afterName) {
  test(`right after a name is typed, one click on ${c.name}`, async () => {
    await openRoulette();
    await typeName('Jump twice');
    await pressAndRelease(c.target);
    await c.check();
    // The name typed was committed by the blur.
    assert.equal((await savedConfig()).roulette.options.find((o) => o.id === 'a').name, 'Jump twice');
    assert.deepEqual(errors, []);
  });
}

test('a "config" event between press and release does not swallow the click: a roulette row, a voice command, a key, a game', async () => {
  const commands = ['t-1', 't-2'].map((id, i) => ({ id, enabled: true, trigger: `!tts${i + 1}`, reward: '', speaker: '', who: {}, cooldown_s: 30 }));
  errors.length = 0;
  await load(page, server, { state: state({ commands }) });
  const echo = () => page.evaluate(() => __fake.emit('config', {}));

  await page.click('#tab-roulette');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'roulette_state'));
  await pressAndRelease(`${row('b')} .ro__name`, echo);
  assert.equal(await page.locator(`${row('b')}.ro--open`).count(), 1, 'the roulette option opened');

  await page.click('#tab-voice');
  await pressAndRelease('#cmd-on-t-2', echo);
  assert.equal(await page.getAttribute('#cmd-on-t-2', 'aria-checked'), 'false', 'the command was switched off');

  await page.click('#tab-ai');
  await page.waitForSelector('#pane-ai [data-code="KeyW"]');
  await pressAndRelease('#pane-ai [data-code="KeyW"]', echo);
  assert.equal(await page.textContent('#ainsp h3'), 'Shield', 'the key was chosen');
  // A value typed in the header and left by a click on a key: the click chooses the key.
  await page.fill('#ai-conf', '75');
  await pressAndRelease('#pane-ai [data-code="KeyQ"]');
  assert.equal(await page.textContent('#ainsp h3'), 'Stun');
  assert.equal((await savedConfig()).ai.min_confidence, 0.75);

  await page.click('#tab-setup');
  await pressAndRelease('.games-panel .game[data-game="cs2"]', echo);
  assert.equal((await savedConfig()).game, 'cs2', 'the game was chosen');
  assert.equal(await page.getAttribute('.games-panel .game[data-game="cs2"]', 'aria-selected'), 'true');
  assert.deepEqual(errors, []);
});

// ---- The layout tab: its edits change the keys, the rows and the inspector in place.
async function openLayout() {
  errors.length = 0;
  await load(page, server, { state: state() });
  await page.click('#tab-ai');
  await page.waitForSelector('#pane-ai [data-code="KeyQ"]');
}
const savedAction = async (id) => (await savedConfig()).ai.games.dota2.find((a) => a.id === id);
const key = (code) => `#pane-ai .key[data-code="${code}"]`;

const inspectorEdits = [
  { field: 'price', typed: '250', stored: (a) => a.min_amount, want: 250 },
  { field: 'words', typed: 'stun him', stored: (a) => a.words, want: 'stun him' },
  // Out of bounds: the field shows the bound it was given.
  { field: 'hold_s', typed: '40', stored: (a) => a.hold_s, want: 10 },
];

for (const c of inspectorEdits) {
  test(`right after the inspector's ${c.field} is typed, one click on another key chooses it and the key stays`, async () => {
    await openLayout();
    await page.click(key('KeyQ'));
    await page.fill(`#ainsp [data-field="${c.field}"]`, c.typed);
    const pressed = await page.$(key('KeyW'));
    await pressAndRelease(key('KeyW'));
    assert.equal(await page.textContent('#ainsp h3'), 'Shield', 'the key was chosen');
    assert.ok(await pressed.evaluate((n) => n.isConnected && n.classList.contains('is-sel')), 'the key pressed is the one chosen, not drawn again');
    assert.equal(await page.locator('#pane-ai .key.is-sel').count(), 1);
    assert.equal(c.stored(await savedAction('ability_q')), c.want);
    // Back on the first: the inspector shows what was stored.
    await page.click(key('KeyQ'));
    assert.equal(await page.inputValue(`#ainsp [data-field="${c.field}"]`), String(c.want));
    assert.deepEqual(errors, []);
  });
}

test('Tab after a value typed in the inspector goes on to the next field; a settings event leaves the focus where it is', async () => {
  await openLayout();
  await page.click(key('KeyQ'));
  await page.fill('#ainsp [data-field="price"]', '250');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.field), 'words');
  assert.equal((await savedAction('ability_q')).min_amount, 250);
  await page.focus('#ainsp [data-act="move"]');
  await page.evaluate(() => __fake.emit('config', { paused: false }));
  await frames();
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.act), 'move');
  assert.deepEqual(errors, []);
});

test('the list view: a switch, a value and a key edited in place, each click landing on its row', async () => {
  await openLayout();
  await page.click('#ai-view [data-view="list"]');
  const listRow = (id) => `#pane-ai .ai-row[data-id="${id}"]`;
  const count = () => page.textContent('#ai-sec [data-sec="all"] .sec__n');
  const shield = await page.$(listRow('ability_w'));
  await page.click(`${listRow('ability_q')} input[type=checkbox]`);
  assert.equal(await count(), '1', 'the count follows the switch');
  // A price typed, then one click on the other row's switch.
  await page.click(`${listRow('ability_q')} [data-field="price"]`);
  await page.fill(`${listRow('ability_q')} input[type=number]`, '250');
  await pressAndRelease(`${listRow('ability_w')} input[type=checkbox]`);
  assert.equal(await page.isChecked(`${listRow('ability_w')} input[type=checkbox]`), true, 'the click switched the other row on');
  assert.equal(await count(), '2');
  assert.equal(await page.textContent(`${listRow('ability_q')} [data-field="price"]`), '250');
  assert.ok(await shield.evaluate((n) => n.isConnected), 'the rows were not drawn again');
  const saved = await savedConfig();
  assert.deepEqual(saved.ai.games.dota2.map((a) => [a.id, a.enabled, a.min_amount]), [['ability_q', true, 250], ['ability_w', true, 100]]);
  // A key cap clicked waits for the next press; a press on that cap binds the left button, and its
  // click does not begin another capture.
  await page.click(`${listRow('ability_w')} .key-cap`);
  await pressAndRelease(`${listRow('ability_w')} .key-cap`);
  await page.keyboard.press('KeyZ');
  await frames();
  const w = await savedAction('ability_w');
  assert.deepEqual([w.code, w.mods], ['Mouse1', []]);
  assert.deepEqual(errors, []);
});

test('deleting the open option at the very end of the page keeps the row above where it was', async () => {
  const options = Array.from({ length: 12 }, (_, i) => option(`o${i}`));
  await openRoulette(options);
  await page.click(`${row('o11')} .ro__name`);
  const scroller = await page.evaluateHandle(() => {
    for (let n = document.getElementById('rl-list'); n; n = n.parentElement) if (/auto|scroll/.test(getComputedStyle(n).overflowY)) return n;
    return document.scrollingElement;
  });
  await scroller.evaluate((s) => (s.scrollTop = s.scrollHeight));
  await frames();
  const top = () => page.$eval(row('o10'), (n) => n.getBoundingClientRect().top);
  // How far below the last row the page ends.
  const tail = (id) => page.$eval(row(id), (n) => innerHeight - n.getBoundingClientRect().bottom);
  const endGap = await tail('o11');
  await page.click(`${row('o11')} .btn--danger`);
  const before = await top();
  await pressAndRelease(`${row('o11')} .btn--danger`);
  assert.equal(await page.locator(row('o11')).count(), 0, 'the option was deleted');
  const after = await top();
  assert.ok(Math.abs(after - before) <= 3, `the row above stays (${before} -> ${after})`);
  // Scrolling up gives back the room the deleted option left; back at the end, the page ends
  // under its last row as it did before.
  await page.mouse.wheel(0, -1500);
  await page.waitForFunction((b) => document.querySelector('#rl-list .ro[data-id="o10"]').getBoundingClientRect().top - b > 1000, before);
  const atEnd = () => scroller.evaluate((s) => s.scrollHeight - s.clientHeight - s.scrollTop <= 1);
  while (!(await atEnd())) {
    await page.mouse.wheel(0, 3000);
    await frames();
  }
  const gap = await tail('o10');
  assert.ok(Math.abs(gap - endGap) <= 3, `the page ends ${gap} px under its last row (${endGap} before)`);
  assert.deepEqual(errors, []);
});

test('the voice command’s "Cancel learning" shows while it learns and "Unlink reward" while it has one', async () => {
  const commands = [
    { id: 't-1', enabled: true, trigger: '!tts', reward: '', speaker: '', who: {}, cooldown_s: 30 },
    { id: 't-2', enabled: true, trigger: '!tts2', reward: 'reward-9', speaker: '', who: {}, cooldown_s: 30 },
  ];
  errors.length = 0;
  await load(page, server, { state: state({ commands }) });
  await page.click('#tab-voice');
  const shown = () => page.$$eval('#cmds .cmd', (rows) => rows.map((r) => [r.querySelector('.cmd__cancel').checkVisibility(), r.querySelector('.cmd__unreward').checkVisibility()]));
  assert.deepEqual(await shown(), [[false, false], [false, true]]);
  await page.click('#cmds .cmd[data-id="t-1"] .cmd__learn');
  await page.waitForFunction(() => document.querySelector('#cmds .cmd[data-id="t-1"] .cmd__cancel').checkVisibility());
  assert.deepEqual(await shown(), [[true, false], [false, true]]);
  // The program sends its whole settings for other reasons (the tray's mute): still learning.
  await page.evaluate(() => __fake.emit('config', { tts: { muted: true, commands: [{ id: 't-1', reward: '' }, { id: 't-2', reward: 'reward-9' }] } }));
  await frames();
  assert.deepEqual(await shown(), [[true, false], [false, true]]);
  // The reward is learned: the program sends the command with it.
  await page.evaluate(() => __fake.emit('config', { tts: { commands: [{ id: 't-1', reward: 'reward-1' }] } }));
  await page.waitForFunction(() => !document.querySelector('#cmds .cmd[data-id="t-1"] .cmd__cancel').checkVisibility());
  assert.deepEqual(await shown(), [[false, true], [false, true]]);
  await page.click('#cmds .cmd[data-id="t-2"] .cmd__unreward');
  assert.deepEqual(await shown(), [[false, true], [false, false]]);
  // Learning again, then cancelled.
  await page.click('#cmds .cmd[data-id="t-2"] .cmd__learn');
  await page.waitForFunction(() => document.querySelector('#cmds .cmd[data-id="t-2"] .cmd__cancel').checkVisibility());
  await page.click('#cmds .cmd[data-id="t-2"] .cmd__cancel');
  await page.waitForFunction(() => !document.querySelector('#cmds .cmd[data-id="t-2"] .cmd__cancel').checkVisibility());
  assert.deepEqual(errors, []);
});

// A picture once the tab's switch has settled (its fades and the pill's slide).
async function picture(file) {
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
  await page.screenshot({ path: file });
}

// Whether every element of `selector` holds its text on one line.
const oneLine = (selector) =>
  page.$$eval(selector, (nodes) =>
    nodes.map((n) => {
      const range = document.createRange();
      range.selectNodeContents(n);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      return [n.textContent, lines.size];
    }),
  );

test('at 900×620 the layout tab’s labels and the tour footer keep one line; pictures in every theme and language', async () => {
  const dir = process.env.ZT_SCREENS_DIR ?? path.join(repoDir, 'build', 'page-screens');
  await mkdir(dir, { recursive: true });
  await page.setViewportSize({ width: 900, height: 620 });
  try {
    for (const theme of ['amber', 'studio', 'silence', 'night', 'fog']) {
      for (const lang of ['ru', 'uk', 'en']) {
        errors.length = 0;
        const s = state({ commands: [
          { id: 't-1', enabled: true, trigger: '!tts', reward: '', speaker: '', who: {}, cooldown_s: 30 },
          { id: 't-2', enabled: true, trigger: '!tts2', reward: 'reward-9', speaker: '', who: {}, cooldown_s: 30 },
        ] });
        s.config.tutor = { done: {}, off: false };
        await load(page, server, { lang: { lang, asked: true, system: lang }, theme: { theme, asked: true }, state: s });
        await page.evaluate(() => document.fonts.ready);
        // The tour of the first tab opens by itself: its footer holds one line.
        const footer = await page.waitForSelector('.tour__card.is-in .tour__foot', { timeout: 5000 }).catch(() => null);
        if (footer) {
          const texts = await oneLine('.tour__foot button, .tour__count');
          for (const [text, lines] of texts) assert.equal(lines, 1, `${theme} ${lang}: the tour footer's "${text}" on ${lines} lines`);
          await picture(path.join(dir, `tour-${theme}-${lang}-900x620.png`));
        }
        await page.evaluate(async () => {
          const { cfg } = await import('/main/settings.js');
          cfg().tutor.off = true;
        });
        await page.keyboard.press('Escape');
        await page.click('#tab-ai');
        await page.waitForSelector('#pane-ai [data-code="KeyQ"]');
        const labels = await oneLine('#pane-ai .ai-head .field > span');
        assert.equal(labels.length, 2, `${theme} ${lang}`);
        for (const [text, lines] of labels) assert.equal(lines, 1, `${theme} ${lang}: "${text}" on ${lines} lines`);
        await picture(path.join(dir, `layout-${theme}-${lang}-900x620.png`));
        await page.click('#tab-roulette');
        await page.click(`${row('a')} .ro__name`);
        await picture(path.join(dir, `roulette-${theme}-${lang}-900x620.png`));
        // The light theme's sparks drift behind its cards: the cards are solid.
        if (theme === 'silence') {
          const alpha = await page.$eval('#pane-roulette .panel', (n) => getComputedStyle(n).backgroundColor.match(/rgba\(.*,\s*([\d.]+)\)/)?.[1] ?? '1');
          assert.equal(alpha, '1', 'a Silence card is solid');
        }
        await page.click('#tab-voice');
        await page.evaluate(() => document.querySelector('#cmds').scrollIntoView({ block: 'start' }));
        await picture(path.join(dir, `voice-${theme}-${lang}-900x620.png`));
        assert.deepEqual(errors, [], `${theme} ${lang}`);
      }
    }
  } finally {
    await page.setViewportSize({ width: 1180, height: 780 });
  }
});
