// The Twitch-events panel of the connection tab.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { calls, defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page } = await framePage(browser));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

function settings() {
  const state = defaultState();
  state.config.ai = {
    custom: [
      { id: 'jump', code: 'Space', mods: [], custom_name: '<img src=x onerror=alert(1)>' },
      { id: 'nokey', code: '', mods: [] },
    ],
    games: { dota2: [{ id: 'tp', code: 'KeyT', mods: ['Ctrl'], custom_name: '' }] },
  };
  state.config.twitch_events = {
    bits_on: true,
    rub_per_100_bits: 100,
    follow: { kind: 'key', key: 'gone:action', steps: [] },
    raid: { kind: 'roulette', key: '', steps: [] },
    raid_min_viewers: 1,
    sub: { kind: 'off', key: '', steps: [] },
    resub: { kind: 'off', key: '', steps: [] },
    gift: { kind: 'off', key: '', steps: [] },
    gift_min_count: 1,
  };
  return state;
}

async function open(info = { login: 'streamer', bits_ok: true, subs_ok: true }) {
  await page.addInitScript((i) => {
    globalThis.__fake ??= {};
    globalThis.__fake.handlers ??= {};
    globalThis.__fake.handlers.twitch_events_info = () => i;
    globalThis.__fake.handlers.game_data = ({ id }) => (id === 'dota2' ? { actions: [{ id: 'tp', name_en: 'Teleport' }] } : null);
    globalThis.__fake.handlers.save_config = () => null;
  }, info);
  await load(page, server, { state: settings() });
  await page.click('#tab-setup');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'game_data'));
  await page.waitForTimeout(50);
}

const saved = () =>
  page.evaluate(async () => {
    const { flush } = await import('/main/settings.js');
    await flush();
    const saves = __fake.calls.filter((c) => c.name === 'save_config');
    return saves.length ? saves[saves.length - 1].args.config : null;
  });

test('the key list names the actions in order, a stale key stays stored, and names stay text', async () => {
  await open();
  const options = await page.$$eval('#twev-follow-key option', (list) => list.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [
    ['', '— not chosen —'],
    ['jump', '<img src=x onerror=alert(1)> (Space)'],
    ['dota2:tp', 'Teleport (Ctrl+KeyT)'],
    ['gone:action', 'Action deleted'],
  ]);
  assert.equal(await page.$eval('#twev-follow-key', (s) => s.value), 'gone:action');
  assert.equal(await page.$$eval('#twev-panel img', (n) => n.length), 0);
  assert.equal(await page.isVisible('#twev-raid-key'), false);
  assert.deepEqual(await page.$$eval('#twev-raid-kind option', (l) => l.map((o) => o.value)), ['off', 'key', 'roulette']);
});

test('the hints follow what the sign-in allows, and without one they ask for one', async () => {
  const hint = async (id) => ((await page.isVisible(id)) ? page.textContent(id) : null);
  const bitsAgain = 'Sign in to Twitch again to receive cheers: the current sign-in has no access to bits';
  const subsAgain = 'Sign in to Twitch again to receive subscriptions: the current sign-in has no access to them';
  const cases = [
    [{ login: 'streamer', bits_ok: false, subs_ok: true }, bitsAgain, null],
    [{ login: 'streamer', bits_ok: true, subs_ok: false }, null, subsAgain],
    [{ login: '', bits_ok: false, subs_ok: false }, 'Sign in to Twitch to receive cheers', 'Sign in to Twitch to receive subscriptions'],
  ];
  for (const [info, bits, subs] of cases) {
    await open(info);
    assert.deepEqual([await hint('#twev-bits-relogin'), await hint('#twev-subs-relogin')], [bits, subs], JSON.stringify(info));
  }
});

test('the rate and the thresholds are clamped as they are stored', async () => {
  await open();
  await page.fill('#twev-rate', '0.5');
  await page.fill('#twev-raid-min', '2.6');
  await page.press('#twev-raid-min', 'Tab');
  const config = await saved();
  assert.equal(config.twitch_events.rub_per_100_bits, 1);
  assert.equal(config.twitch_events.raid_min_viewers, 3);
  await page.fill('#twev-rate', '2.5');
  assert.equal((await saved()).twitch_events.rub_per_100_bits, 2.5);
});

test('a test shows its toast, a refused one its error', async () => {
  await open();
  await page.evaluate(() => (__fake.handlers.twitch_events_test = () => 'Event sent'));
  await page.click('#twev-follow button:has-text("Test")');
  await page.waitForSelector('text=Test event sent');
  assert.deepEqual((await calls(page, 'twitch_events_test')).map((c) => c.args), [{ kind: 'follow' }]);
  await page.evaluate(() => (__fake.handlers.twitch_events_test = () => Promise.reject('unknown event kind')));
  await page.click('#twev-bits-test');
  await page.waitForSelector('text=unknown event kind');
});
