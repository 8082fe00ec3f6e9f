// The music tab of the main window, on the scripted back end.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { calls, defaultState, framePage, launch, load, repoDir, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;
let errors;

const evil = '<img src=x onerror="window.__pwned=1">';

const item = (n, extra = {}) => ({
  n,
  id: `id${n}`,
  title: `Track ${n}`,
  channel: `Artist ${n}`,
  duration: 185,
  thumbnail: '',
  by: `viewer${n}`,
  source: 'chat',
  source_title: 'chat',
  status: 'queued',
  progress: null,
  video: false,
  error: '',
  ...extra,
});

const snapshot = (extra = {}) => ({
  t: 'state',
  enabled: true,
  mode: 'audio',
  output: 'local',
  volume: 70,
  muted: false,
  look: { style: 'full', pos: 'bl' },
  current: item(1, { title: evil, by: 'Alice', status: 'playing' }),
  pos: 61,
  dur: 185,
  paused: false,
  playing_here: true,
  items: [item(2, { status: 'pending', by: evil }), item(3, { status: 'fetching', progress: 0.456 }), item(4)],
  total: 555,
  skip: 0,
  url: 'http://127.0.0.1:17421/music?k=0123abcd',
  dock: 'http://127.0.0.1:17421/dock?d=4567ef00',
  obs: 0,
  twitch: { login: 'streamer', points: true },
  reward: false,
  ...extra,
});

const musicConfig = () => ({
  enabled: true,
  mode: 'audio',
  max_height: 480,
  output: 'local',
  volume: 70,
  muted: false,
  donation: { on: true, min: 100, exclusive: true },
  points: { on: true, title: 'Request music', cost: 500, prompt: 'A YouTube link or a track title', cooldown_s: 0, reward_id: '' },
  chat: {
    on: false,
    command: '!sr',
    who: { everyone: true, subscribers: false, min_sub_months: 0, vip: false, moderators: false, followers: false, min_follow_days: 0, min_streak: 0, users: [] },
    cooldown_s: 120,
  },
  max_queue: 20,
  per_viewer: 2,
  max_minutes: 8,
  approve: false,
  skip_votes: 0,
  song_reply: true,
  banned_words: [],
  banned_tracks: [],
  banned_users: [],
  overlay: { style: 'full', pos: 'bl' },
  key: '0123abcd',
  dock_key: '4567ef00',
});

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page, errors } = await framePage(browser));
  await page.addInitScript((state) => {
    window.addEventListener('DOMContentLoaded', () => {
      const fake = globalThis.__fake;
      fake.handlers.music_state = () => structuredClone(state);
      // As the back end answers: the action's own error text, translated.
      fake.handlers.music_cmd = ({ action, text }) => {
        if (action === 'add' && [...String(text ?? '').trim()].length < 2) throw 'Paste a YouTube link or a title';
        return null;
      };
      fake.handlers.save_config = () => null;
    });
  }, snapshot());
  const state = defaultState();
  state.config.music = musicConfig();
  await load(page, server, { state });
  await page.click('#tab-music');
  await page.waitForFunction(() => document.querySelectorAll('#music-rows .music-row').length === 3);
});

beforeEach(async () => {
  await page.evaluate(() => (__fake.calls.length = 0));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const sent = async () => (await calls(page, 'music_cmd')).map((c) => c.args);
const saved = () =>
  page.evaluate(async () => {
    const { flush } = await import('/main/settings.js');
    await flush();
    const saves = __fake.calls.filter((c) => c.name === 'save_config');
    return saves.length ? saves[saves.length - 1].args.config.music : null;
  });

test('the tab shows the state as the dock does, outside texts as text', async () => {
  assert.equal(await page.textContent('#music-now-title'), evil);
  assert.equal(await page.textContent('#music-now-sub'), 'Alice · chat');
  assert.equal(await page.textContent('#music-t-pos'), '1:01');
  assert.equal(await page.textContent('#music-t-dur'), '3:05');
  assert.equal(await page.textContent('#music-q-info'), '3 · 9:15');
  assert.equal(await page.textContent('#music-out'), 'Playing on this PC');
  const subs = await page.$$eval('#music-rows .music-row__sub', (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(subs, [`${evil} · chat · 3:05 · awaiting approval`, 'viewer3 · chat · 3:05 · downloading 46%', 'viewer4 · chat · 3:05 · queued']);
  assert.equal(await page.inputValue('#music-url'), 'http://127.0.0.1:17421/music?k=0123abcd');
  assert.equal(await page.inputValue('#music-dock-url'), 'http://127.0.0.1:17421/dock?d=4567ef00');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#pane-music img').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // The events: a new state, then progress for the current track only.
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ output: 'obs', obs: 1, current: item(9, { duration: 4000 }), pos: 0, dur: null, items: [] }));
  assert.equal(await page.textContent('#music-now-title'), 'Track 9');
  assert.equal(await page.textContent('#music-out'), 'Playing in OBS');
  assert.equal(await page.textContent('#music-t-dur'), '1:06:40');
  assert.equal(await page.isVisible('#music-empty'), true);
  await page.evaluate(() => __fake.emit('music-progress', { t: 'progress', n: 8, pos: 50, dur: 4000, paused: false, total: 0, playing_here: false }));
  await page.evaluate(() => __fake.emit('music-progress', { t: 'progress', n: 9, pos: 3599, dur: 4000, paused: false, total: 0, playing_here: false }));
  assert.equal(await page.textContent('#music-t-pos'), '59:59');
  await page.evaluate((s) => __fake.emit('music', s), snapshot());
  assert.deepEqual(errors, []);
});

test('the tab never draws a state older than the last it drew', async () => {
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ seq: 50, current: item(9), items: [] }));
  assert.equal(await page.textContent('#music-now-title'), 'Track 9');
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ seq: 49, current: item(7), items: [] }));
  assert.equal(await page.textContent('#music-now-title'), 'Track 9');
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ seq: 51, current: item(8), items: [] }));
  assert.equal(await page.textContent('#music-now-title'), 'Track 8');
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ seq: 52 }));
  assert.deepEqual(errors, []);
});

test('a new state changes the rows in place while the same tracks show the same buttons; a redraw waits for a click to land', async () => {
  const remove = (n) => `.music-row[data-n="${n}"] [data-action=remove]`;
  const focused = await page.$(remove(3));
  await focused.focus();
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ seq: 53, items: [item(2, { status: 'pending', by: evil }), item(3, { status: 'fetching', progress: 0.8 }), item(4)] }));
  assert.equal(await page.textContent('.music-row[data-n="3"] .music-row__sub'), 'viewer3 · chat · 3:05 · downloading 80%');
  assert.ok(await focused.evaluate((n) => n.isConnected && document.activeElement === n), 'the focused button stays');
  // The request is approved while Remove of another row is pressed: its click lands, then the
  // rows are drawn again with their buttons named.
  const box = await page.locator(remove(4)).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ seq: 54, items: [item(2), item(3, { status: 'fetching', progress: 0.9 }), item(4)] }));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.mouse.up();
  await page.waitForFunction(() => !document.querySelector('.music-row[data-n="2"] [data-action=approve]'));
  assert.deepEqual(await sent(), [{ action: 'remove', n: 4 }]);
  assert.equal(await page.textContent(remove(2)), 'Remove');
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ seq: 55 }));
  assert.deepEqual(errors, []);
});

test('the buttons send their actions', async () => {
  await page.click('#music-prev');
  await page.click('#music-play');
  await page.click('#music-replay');
  await page.click('#music-next');
  await page.click('#music-mute');
  await page.$eval('#music-volume', (v) => {
    v.value = '42';
    v.dispatchEvent(new Event('input'));
    v.dispatchEvent(new Event('change'));
  });
  await page.$eval('#music-seek', (s) => {
    s.value = '90';
    s.dispatchEvent(new Event('input'));
    s.dispatchEvent(new Event('change'));
  });
  await page.click('.music-row[data-n="2"] [data-action=approve]');
  await page.click('.music-row[data-n="2"] [data-action=decline]');
  await page.click('.music-row[data-n="3"] [data-action=remove]');
  await page.click('.music-row[data-n="3"] [data-action=ban_track]');
  await page.click('.music-row[data-n="4"] [data-action=ban_user]');
  await page.dragAndDrop('.music-row[data-n="4"]', '.music-row[data-n="2"]');
  await page.dragAndDrop('.music-row[data-n="2"]', '#music-tail');
  await page.click('#music-new-key');
  await page.click('#music-new-dock-key');
  assert.deepEqual(await sent(), [
    { action: 'previous', n: 1 },
    { action: 'pause' },
    { action: 'replay' },
    { action: 'skip', n: 1 },
    { action: 'mute' },
    { action: 'volume', value: 42 },
    { action: 'seek', value: 90 },
    { action: 'approve', n: 2 },
    { action: 'decline', n: 2 },
    { action: 'remove', n: 3 },
    { action: 'ban_track', n: 3 },
    { action: 'ban_user', n: 4 },
    { action: 'move', n: 4, value: 0 },
    { action: 'move', n: 2, value: 2 },
    { action: 'new_key' },
    { action: 'new_dock_key' },
  ]);
  // The copy follows the volume and the mute at once: a later save does not set them back.
  const music = await page.evaluate(async () => (await import('/main/settings.js')).cfg().music);
  assert.equal(music.volume, 42);
  assert.equal(music.muted, true);

  // The add field: the back end's error is shown; a request clears the field.
  await page.fill('#music-add-text', '  x ');
  await page.click('#music-add');
  await page.waitForFunction(() => document.getElementById('music-add-note').textContent === 'Paste a YouTube link or a title');
  await page.fill('#music-add-text', 'never gonna');
  await page.press('#music-add-text', 'Enter');
  await page.waitForFunction(() => document.getElementById('music-add-text').value === '');
  assert.equal(await page.textContent('#music-add-note'), '');
  assert.deepEqual((await sent()).filter((c) => c.action === 'add'), [
    { action: 'add', text: '  x ' },
    { action: 'add', text: 'never gonna' },
  ]);
  assert.deepEqual(errors, []);
});

test('"Next" names the track the tab shows, and with none shown sends nothing', async () => {
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ current: item(8) }));
  await page.click('#music-next');
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ current: null }));
  await page.click('#music-next');
  assert.deepEqual(await sent(), [{ action: 'skip', n: 8 }]);
  await page.evaluate((s) => __fake.emit('music', s), snapshot());
  assert.deepEqual(errors, []);
});

test('the copy buttons copy their own page address and say so; with no address or no way to copy they say nothing', async () => {
  const { url, dock } = snapshot();
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(server.url).origin });
  // Before each press: a marker in the clipboard, the toast hidden, and the clipboard's own writing
  // on or refusing (the page then copies the field's selection).
  const prepare = (refuse) =>
    page.evaluate(async (no) => {
      const clip = navigator.clipboard;
      clip.__write ??= clip.writeText.bind(clip);
      await clip.__write('marker');
      clip.writeText = no ? () => Promise.reject(new DOMException('refused', 'NotAllowedError')) : clip.__write;
      document.getElementById('toast').hidden = true;
    }, refuse);
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  const toastShown = () => page.evaluate(() => (document.getElementById('toast').hidden ? null : document.getElementById('toast').textContent));
  // [button, the clipboard refuses, what it copies]
  const cases = [
    ['#music-copy-url', false, url],
    ['#music-copy-dock', false, dock],
    ['#music-copy-url', true, url],
    ['#music-copy-dock', true, dock],
  ];
  for (const [button, refuse, want] of cases) {
    await prepare(refuse);
    await page.click(button);
    await page.waitForFunction(() => !document.getElementById('toast').hidden, null, { timeout: 15000 });
    assert.equal(await toastShown(), 'Address copied', `${button} refuse=${refuse}`);
    assert.equal(await clipboard(), want, `${button} refuse=${refuse}`);
  }

  // All ports busy: the snapshot has no addresses; the fields say why and the buttons copy nothing.
  await page.evaluate((s) => __fake.emit('music', s), snapshot({ url: '', dock: '' }));
  for (const id of ['#music-url', '#music-dock-url']) {
    assert.equal(await page.inputValue(id), '');
    assert.equal(await page.getAttribute(id, 'placeholder'), 'The page server is not running');
  }
  for (const button of ['#music-copy-url', '#music-copy-dock']) {
    await prepare(false);
    await page.click(button);
    await page.waitForTimeout(300);
    assert.equal(await toastShown(), null, button);
    assert.equal(await clipboard(), 'marker', button);
  }
  // Neither way can copy: the button does not claim it did.
  await page.evaluate((s) => __fake.emit('music', s), snapshot());
  await prepare(true);
  await page.evaluate(() => (document.execCommand = () => false));
  await page.click('#music-copy-url');
  await page.waitForTimeout(300);
  assert.equal(await toastShown(), null, 'nothing copied, nothing said');
  await page.evaluate(() => {
    delete document.execCommand;
    navigator.clipboard.writeText = navigator.clipboard.__write;
  });
  assert.deepEqual(errors, []);
});

test('the settings round-trip through save_config and keep to their ranges', async () => {
  const edits = [
    ['#music-max-queue', '500', (m) => m.max_queue, 200],
    ['#music-per-viewer', '-3', (m) => m.per_viewer, 0],
    ['#music-max-minutes', '0', (m) => m.max_minutes, 1],
    ['#music-skip-votes', '7', (m) => m.skip_votes, 7],
    ['#music-don-min', '49.5', (m) => m.donation.min, 49.5],
    ['#music-pts-cost', '0', (m) => m.points.cost, 1],
    ['#music-pts-cooldown', '999999', (m) => m.points.cooldown_s, 604800],
    ['#music-chat-cooldown', '99999', (m) => m.chat.cooldown_s, 86400],
    ['#music-who-min_streak', '3', (m) => m.chat.who.min_streak, 3],
    ['#music-pts-title', 'Song!', (m) => m.points.title, 'Song!'],
    ['#music-chat-command', '!song', (m) => m.chat.command, '!song'],
    ['#music-ban-words', 'bad, worse ,', (m) => m.banned_words, ['bad', 'worse']],
    ['#music-who-users', 'Bob,  Eve', (m) => m.chat.who.users, ['Bob', 'Eve']],
  ];
  for (const [selector, value, pick, want] of edits) {
    await page.fill(selector, value);
    await page.dispatchEvent(selector, 'change');
    assert.deepEqual(pick(await saved()), want, `${selector} ${value}`);
  }
  for (const id of ['#music-on', '#music-don-exclusive', '#music-chat-on', '#music-who-vip', '#music-approve', '#music-song-reply']) await page.click(id);
  await page.selectOption('#music-output', 'obs');
  await page.selectOption('#music-mode', 'video');
  await page.selectOption('#music-height', '720');
  await page.selectOption('#music-style', 'compact');
  await page.selectOption('#music-pos', 'tr');
  const music = await saved();
  assert.equal(music.enabled, false);
  assert.equal(music.donation.exclusive, false);
  assert.equal(music.chat.on, true);
  assert.equal(music.chat.who.vip, true);
  assert.equal(music.chat.who.everyone, true);
  assert.equal(music.approve, true);
  assert.equal(music.song_reply, false);
  assert.equal(music.output, 'obs');
  assert.equal(music.mode, 'video');
  assert.equal(music.max_height, 720);
  assert.deepEqual(music.overlay, { style: 'compact', pos: 'tr' });
  // What only the back end writes goes back as it came.
  assert.equal(music.key, '0123abcd');
  assert.equal(music.dock_key, '4567ef00');
  assert.equal(await page.inputValue('#music-max-queue'), '200');
  assert.deepEqual(errors, []);
});

test('a ban made from the dock while the tab is open survives the next save of the tab', async () => {
  await page.fill('#music-ban-words', 'rude');
  // The dock's ban, the volume and the reward arrive while that edit waits to be saved.
  await page.evaluate(() =>
    __fake.emit('config', {
      paused: false,
      music: { volume: 35, muted: true, banned_tracks: ['t1'], banned_users: ['troll'], banned_words: ['ignored'], points: { reward_id: 'r-9', title: 'ignored' } },
    }),
  );
  const music = await saved();
  assert.deepEqual(music.banned_users, ['troll']);
  assert.deepEqual(music.banned_tracks, ['t1']);
  assert.deepEqual(music.banned_words, ['rude']);
  assert.equal(music.volume, 35);
  assert.equal(music.muted, true);
  assert.equal(music.points.reward_id, 'r-9');
  assert.notEqual(music.points.title, 'ignored');
  assert.equal(await page.inputValue('#music-ban-users'), 'troll');
  assert.equal(await page.inputValue('#music-ban-tracks'), 't1');
  assert.equal(await page.textContent('#music-reward'), 'The reward is on Twitch');
  assert.deepEqual(errors, []);
});

test('the tab in two themes', async () => {
  const dir = process.env.ZT_SCREENS_DIR ?? path.join(repoDir, 'build', 'page-screens');
  await mkdir(dir, { recursive: true });
  for (const theme of ['studio', 'night']) {
    await page.evaluate((name) => (document.documentElement.dataset.theme = name), theme);
    await page.evaluate(() => {
      document.getElementById('pane-music').parentElement.scrollTop = 0;
      return document.fonts.ready;
    });
    await page.screenshot({ path: path.join(dir, `music-${theme}.png`) });
  }
  assert.deepEqual(errors, []);
});
