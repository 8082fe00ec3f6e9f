// The voice tab and the live tab's voice panel, over the scripted back end.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;
let errors;

const voiceState = () => {
  const state = defaultState();
  state.config.tts = {
    enabled: false,
    muted: false,
    speaker: 'aidar',
    rate: 'medium',
    volume: 80,
    device: '',
    toggle_hotkey: 'Ctrl+Shift+Home',
    skip_hotkey: 'Ctrl+Shift+PageDown',
    chat_control: true,
    cmd_on: '!ttson',
    cmd_off: '!ttsoff',
    cmd_skip: '!skip',
    commands: [
      {
        id: 't-main',
        enabled: true,
        trigger: '<img src=x onerror="window.__pwned=1">',
        reward: 'reward-1',
        speaker: '',
        who: { everyone: false, subscribers: true, min_sub_months: 0, vip: true, moderators: true, followers: false, min_follow_days: 0, min_streak: 0, users: [] },
        cooldown_s: 30,
      },
    ],
    max_chars: 200,
    say_name: true,
    skip_links: true,
    banned_words: [],
    blocked_users: [],
    donation_min: 0,
    river_wait_ms: 300,
  };
  return state;
};

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page, errors } = await framePage(browser));
  await page.addInitScript(() => {
    window.addEventListener('DOMContentLoaded', () => {
      const fake = globalThis.__fake;
      fake.handlers.tts_info = () => ({ devices: ['Speakers', 'Tiller Test'], twitch_login: '', twitch_points: false });
      for (const name of ['tts_test', 'tts_skip', 'tts_clear', 'set_voice_muted', 'learn_reward']) fake.handlers[name] = () => null;
      fake.handlers.counts = () => ({ actions: 0, voice: 4 });
    });
  });
  await load(page, server, { state: voiceState() });
});

beforeEach(async () => {
  await page.evaluate(() => (__fake.calls.length = 0));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const saved = () =>
  page.evaluate(async () => {
    const { flush } = await import('/main/settings.js');
    await flush();
    const saves = __fake.calls.filter((c) => c.name === 'save_config');
    return saves.length ? saves[saves.length - 1].args.config.tts : null;
  });
const sent = (name) => page.evaluate((n) => __fake.calls.filter((c) => c.name === n).map((c) => c.args ?? null), name);

test('the voice fields round-trip through save_config', async () => {
  await page.click('#tab-voice');
  await page.click('#tts-on');
  await page.selectOption('#speakers', 'baya');
  await page.selectOption('#rate', 'fast');
  await page.fill('#max-chars', '120');
  await page.fill('#banned-words', 'bad, worse ,');
  await page.fill('#don-min', '50');
  await page.fill('[data-hk=toggle_hotkey]', ' Ctrl+Alt+V ');
  await page.fill('[data-hk=skip_hotkey]', 'Ctrl+Alt+S');
  await page.waitForFunction(() => document.querySelectorAll('#device option').length === 3);
  await page.selectOption('#device', 'Tiller Test');
  const tts = await saved();
  assert.equal(tts.enabled, true);
  assert.equal(tts.speaker, 'baya');
  assert.equal(tts.rate, 'fast');
  assert.equal(tts.max_chars, 120);
  assert.deepEqual(tts.banned_words, ['bad', 'worse']);
  assert.equal(tts.donation_min, 50);
  assert.equal(tts.toggle_hotkey, 'Ctrl+Alt+V');
  assert.equal(tts.skip_hotkey, 'Ctrl+Alt+S');
  assert.equal(tts.device, 'Tiller Test');
});

test('learn, cancel and unreward', async () => {
  await page.click('#tab-voice');
  await page.click('.cmd__learn');
  await page.click('.cmd__cancel');
  assert.deepEqual(await sent('learn_reward'), [{ id: 't-main' }, { id: '' }]);
  assert.equal(await page.textContent('.cmd__reward'), 'reward-1');
  await page.click('.cmd__unreward');
  assert.equal(await page.textContent('.cmd__reward'), 'none');
  assert.equal((await saved()).commands[0].reward, '');
  await page.click('[data-g=streak]');
  await page.fill('[data-g=streak]', '3');
  assert.equal((await saved()).commands[0].who.min_streak, 3);
});

test('a trigger holding HTML shows as text', async () => {
  await page.click('#tab-voice');
  const value = await page.inputValue('.cmd__trigger');
  assert.equal(value, '<img src=x onerror="window.__pwned=1">');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#cmds img').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('the live voice panel mutes, skips and clears', async () => {
  await page.click('#tab-live');
  await page.click('#live-talk');
  await page.click('#live-skip');
  await page.click('#live-clear');
  assert.deepEqual(await sent('set_voice_muted'), [{ muted: true }]);
  assert.equal((await sent('tts_skip')).length, 1);
  assert.equal((await sent('tts_clear')).length, 1);
  await page.click('#tab-voice');
  await page.click('.say-test');
  assert.equal((await sent('tts_test'))[0].speaker.length > 0, true);
  assert.deepEqual(errors, []);
});

test('a new command gets a trigger no other takes, focused in sight; typing names it and Remove keeps the view', async () => {
  await page.click('#tab-voice');
  const focusedInSight = () =>
    page.evaluate(() => {
      const field = document.activeElement;
      const box = field.getBoundingClientRect();
      const view = document.querySelector('.panes').getBoundingClientRect();
      return { id: field.id, value: field.value, inSight: box.top >= view.top && box.bottom <= view.bottom };
    });
  const triggers = [];
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => document.getElementById('cmd-add').scrollIntoView({ block: 'end' }));
    const box = await page.$eval('#cmd-add', (n) => n.getBoundingClientRect());
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const focused = await focusedInSight();
    assert.match(focused.id, /^cmd-trigger-t-/);
    assert.equal(focused.inSight, true, `command ${i + 1} in sight`);
    triggers.push(focused.value);
    // Commands made in the same millisecond would share an id.
    await page.waitForTimeout(5);
  }
  // "!ttson" and the others are the chat control words: "!tts" is not one of them.
  assert.deepEqual(triggers, ['!tts', '!tts2', '!tts3']);
  await page.keyboard.type('!read');
  assert.deepEqual((await saved()).commands.map((c) => c.trigger).slice(1), ['!tts', '!tts2', '!read']);

  // Removing the second new command leaves the one above it where it was.
  const above = () => page.$eval('#cmds .cmd:nth-child(2)', (n) => n.getBoundingClientRect().top);
  const before = await above();
  const remove = await page.$eval('#cmds .cmd:nth-child(3) .cmd__remove', (n) => {
    const r = n.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await page.mouse.click(remove.x, remove.y);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await above(), before);
  assert.deepEqual((await saved()).commands.map((c) => c.trigger).slice(1), ['!tts', '!read']);
  assert.deepEqual(errors, []);
});
