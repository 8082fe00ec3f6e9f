// Every element the tours point at is drawn by its pane, on the tab the tour shows it on, and every
// illustration the tours and the help panel name is a file beside the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;
let errors;

// Each target with the tab whose pane draws it ('frame': the window's frame, on every tab).
// `later`: that part of the pane is not drawn yet; the row is skipped until it is.
const TARGETS = {
  '#tabs': { pane: 'frame' },
  '#help-btn': { pane: 'frame' },
  '#power': { pane: 'live' },
  '#stop': { pane: 'live' },
  '#kill-key': { pane: 'live' },
  '#live-voice': { pane: 'live' },
  '#test-amount': { pane: 'live' },
  '#test-go': { pane: 'live' },
  '.feed-panel': { pane: 'live' },
  '#queue': { pane: 'live' },
  '#token': { pane: 'setup' },
  '.steps-how': { pane: 'setup' },
  '#net': { pane: 'setup' },
  '#use-test': { pane: 'setup' },
  '#tw-login': { pane: 'setup' },
  '.tw-own': { pane: 'setup', later: true },
  '#game-list': { pane: 'setup' },
  '#gap': { pane: 'setup' },
  '#kill-capture': { pane: 'setup' },
  '#to-tray': { pane: 'setup' },
  '#ddc': { pane: 'setup' },
  '#ai-game[data-game]': { pane: 'ai' },
  '#akb': { pane: 'ai' },
  '#ai-binds': { pane: 'ai' },
  '#ai-sec': { pane: 'ai' },
  '#ainsp': { pane: 'ai' },
  '#afree': { pane: 'ai' },
  '#ai-view': { pane: 'ai' },
  '#ai-on': { pane: 'ai' },
  '#ai-conf': { pane: 'ai' },
  '#ai-cd': { pane: 'ai' },
  '#ai-probe-text': { pane: 'ai' },
  '#rl-amount': { pane: 'roulette' },
  '#rl-mode': { pane: 'roulette' },
  '#rl-url': { pane: 'roulette' },
  '#rl-add': { pane: 'roulette' },
  '#rl-list .ro': { pane: 'roulette' },
  '#rl-test': { pane: 'roulette' },
  '#tts-on': { pane: 'voice' },
  '#voice-install': { pane: 'voice' },
  '#speakers': { pane: 'voice' },
  '#device': { pane: 'voice' },
  '.say-test': { pane: 'voice' },
  '#tts-talk': { pane: 'voice' },
  '[data-hk=toggle_hotkey]': { pane: 'voice' },
  '#chat-control': { pane: 'voice' },
  '#cmds .cmd': { pane: 'voice' },
  '#cmds .cmd__head': { pane: 'voice' },
  '#cmds .cmd__row': { pane: 'voice' },
  '#cmds [data-g=streak]': { pane: 'voice' },
  '#max-chars': { pane: 'voice' },
  '#don-min': { pane: 'voice' },
};

// A layout with a Dota 2 action on a key and one without, a voice command and a roulette option, so
// that the parts drawn per entry are there.
function fixture() {
  const state = defaultState();
  Object.assign(state.config, {
    game: 'dota2',
    game_exe: 'dota2.exe',
    risk_ok: [],
    ai: { enabled: false, game: '', min_confidence: 0.6, cooldown_s: 10, read_binds: false, steam_account: 0, custom: [],
      games: { dota2: [{ id: 'ability_q', enabled: true, code: 'KeyQ', mods: [], manual: false }] } },
    tts: { muted: false, commands: [{ id: 't-1', enabled: true, trigger: '!tts', reward: '', speaker: '', cooldown_s: 30,
      who: { everyone: true, subscribers: false, min_sub_months: 0, vip: false, moderators: false, followers: false, min_follow_days: 0, min_streak: 0, users: [] } }] },
    roulette: { enabled: false, amount: 300, mode: 'wheel', spin_s: 12,
      options: [{ id: 'ro-1', name: 'Jump', enabled: true, cooldown_s: 0, key: 'ability_q', steps: [], weight: 10 }] },
  });
  return state;
}

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page, errors } = await framePage(browser));
  await page.addInitScript(() => {
    const h = globalThis.__fake.handlers;
    h.ai_games = () => ({ games: [{ id: 'dota2', name: 'Dota 2', exe: ['dota2.exe'], version: 1 }], context: null });
    h.game_data = ({ id }) => (id === 'dota2'
      ? { actions: [{ id: 'ability_q', name_en: 'Stun', danger: 'medium', default_key: 'KeyQ' }, { id: 'item_tango', name_en: 'Tango', danger: 'low' }] }
      : null);
    h.steam_accounts = () => [];
    h.installed_steam = () => [];
    h.roulette_state = () => ({ url: 'http://127.0.0.1:8765/roulette?k=abc', admin: true, cooldowns: {}, chances: null, fight: false, vote_ok: true });
  });
  await load(page, server, { state: fixture() });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// The steps with the tab each is shown on: a step's own tab, else the one the tour is on by then.
const steps = () =>
  page.evaluate(async () => {
    const { SCRIPTS } = await import('/main/tours.js');
    const out = [];
    for (const script of SCRIPTS) {
      let tab = script.tab;
      for (const step of script.steps) {
        tab = step.tab ?? tab;
        out.push({ tour: script.id, step: step.k, target: step.target, optional: Boolean(step.optional), tab, art: step.art });
      }
    }
    return out;
  });

test('the table names every target of the tours, each on the tab its pane is on', async () => {
  const all = await steps();
  const named = [...new Set(all.map((s) => s.target).filter(Boolean))].sort();
  assert.deepEqual(named, Object.keys(TARGETS).sort());
  for (const s of all.filter((x) => x.target)) {
    const { pane } = TARGETS[s.target];
    assert.ok(pane === 'frame' || pane === s.tab, `${s.tour}.${s.step}: ${s.target} is on ${pane}, the tour is on ${s.tab}`);
  }
});

test('on each tab, every target of a drawn pane is there and big enough to show', async () => {
  const all = await steps();
  const tabs = [...new Set(all.map((s) => s.tab))];
  for (const tab of tabs) {
    const wanted = [...new Set(all.filter((s) => s.tab === tab && s.target).map((s) => s.target))].filter((t) => !TARGETS[t].later);
    await page.evaluate(async (id) => (await import('/main/tabs.js')).gotoTab(id), tab);
    const missing = () =>
      page.evaluate(
        (list) =>
          list.filter((selector) => {
            const shown = [...document.querySelectorAll(selector)].some((n) => {
              const box = n.getBoundingClientRect();
              return box.width > 2 && box.height > 2 && getComputedStyle(n).visibility !== 'hidden';
            });
            return !shown;
          }),
        wanted,
      );
    // The panes draw when shown and some wait for an answer of the back end first.
    await page
      .waitForFunction(
        (list) => list.every((s) => [...document.querySelectorAll(s)].some((n) => n.getBoundingClientRect().width > 2)),
        wanted,
        { timeout: 15000 },
      )
      .catch(() => {});
    assert.deepEqual(await missing(), [], `missing on ${tab}`);
  }
  assert.deepEqual(errors, []);
});

test('every illustration of the tours and the help panel is a picture beside the page', async () => {
  const arts = new Set((await steps()).map((s) => s.art));
  const help = await page.evaluate(async () => (await import('/main/help.js')).SECTIONS.flatMap((s) => s.blocks.map(([, art]) => art)));
  for (const art of help) arts.add(art);
  assert.ok(![...arts].includes(undefined), 'every step names its picture');
  const loaded = await page.evaluate(async (list) => {
    const { artSrc } = await import('/main/tours.js');
    const out = {};
    for (const id of list) {
      const img = new Image();
      img.src = artSrc(id);
      out[id] = await img.decode().then(() => img.naturalWidth > 0, () => false);
    }
    return out;
  }, [...arts]);
  for (const [id, ok] of Object.entries(loaded)) assert.ok(ok, `art/${id}.svg`);
});
