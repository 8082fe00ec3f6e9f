// The five themes: the first-run question, the pickers, names the page does not offer, and a
// picture of each theme for a person to look at (build/page-screens/, or $ZT_SCREENS_DIR).
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { calls, defaultState, framePage, launch, load, repoDir, startServer } from './frame-harness.mjs';

const THEMES = ['studio', 'silence', 'night', 'fog', 'amber'];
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

const theme = () => page.evaluate(() => document.documentElement.dataset.theme);

test('the theme question only previews until Keep, and ignores theme events meanwhile', async () => {
  await load(page, server, { theme: { theme: 'studio', asked: false }, waitReady: false });
  await page.waitForSelector('.theme-ask');
  await page.click('.theme-ask [data-swatch="night"]');
  assert.equal(await theme(), 'night');
  assert.equal(await page.textContent('.theme-ask__keep'), 'Keep "Night air"');

  await page.evaluate(() => {
    __fake.emit('theme', { theme: 'amber', themes: [], asked: true });
    // Lines that come while the question waits still belong in the feed.
    __fake.emit('log', { ts: Date.now(), kind: 'info', text: 'came during the question' });
  });
  assert.equal(await theme(), 'night');
  assert.equal((await calls(page, 'theme_set')).length, 0);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('is-ready')), false);

  await page.click('.theme-ask__keep');
  await page.waitForSelector('html.is-ready', { state: 'attached' });
  assert.equal(await page.locator('.theme-ask').count(), 0);
  assert.deepEqual(
    (await calls(page, 'theme_set')).map((c) => c.args),
    [{ theme: 'night' }],
  );
  assert.equal(await page.textContent('.feed-row--top .feed-row__text'), 'came during the question');

  // Once the question is over, events apply again.
  await page.evaluate(() => __fake.emit('theme', { theme: 'fog', themes: [], asked: true }));
  assert.equal(await theme(), 'fog');
});

test('a theme the page does not offer shows as studio; the title bar picker saves at once', async () => {
  await load(page, server, { theme: { theme: 'ocean', asked: true } });
  assert.equal(await theme(), 'studio');
  for (const [sent, shown] of [
    ['fog', 'fog'],
    ['ocean', 'studio'],
    ['Night', 'studio'],
    [null, 'studio'],
  ]) {
    await page.evaluate((name) => __fake.emit('theme', { theme: name, themes: [], asked: true }), sent);
    assert.equal(await theme(), shown, String(sent));
  }

  await page.click('#theme-btn');
  assert.equal(await page.isVisible('#theme-pop'), true);
  await page.click('#theme-pop [data-swatch="amber"]');
  assert.equal(await theme(), 'amber');
  assert.deepEqual(
    (await calls(page, 'theme_set')).map((c) => c.args),
    [{ theme: 'amber' }],
  );
  assert.equal(await page.getAttribute('#pane-setup [data-swatch="amber"]', 'aria-checked'), 'true');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#theme-pop'), false);

  // No back end for the theme: the default look, and no question.
  await load(page, server, { theme: null });
  assert.equal(await theme(), 'studio');
  assert.equal(await page.locator('.theme-ask').count(), 0);
});

test('a picture of each theme', async () => {
  const dir = process.env.ZT_SCREENS_DIR ?? path.join(repoDir, 'build', 'page-screens');
  await mkdir(dir, { recursive: true });
  const now = Date.now();
  const log = [
    { ts: now - 60_000, kind: 'info', text: 'Connected to DonationAlerts' },
    { ts: now - 42_000, kind: 'donation', text: 'Alice — 150 RUB: jump on three!' },
    { ts: now - 41_000, kind: 'fire', text: 'Jump: Space ×3' },
    { ts: now - 30_000, kind: 'points', text: 'Bob redeemed "Drop the weapon"' },
    { ts: now - 20_000, kind: 'skip', text: 'Donation below the minimum, nothing pressed' },
    { ts: now - 9_000, kind: 'tts', text: 'Reading aloud: Carol' },
    { ts: now - 2_000, kind: 'error', text: 'The game window is not in front' },
  ];
  for (const name of THEMES) {
    await load(page, server, {
      theme: { theme: name, asked: true },
      state: { ...defaultState(), status: { state: 'online', detail: '' }, log },
    });
    // Let the pane's entrance and the fonts settle.
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(450);
    await page.screenshot({ path: path.join(dir, `${name}-live.png`) });
    await page.click('#tab-setup');
    await page.waitForTimeout(450);
    await page.screenshot({ path: path.join(dir, `${name}-setup.png`) });
    assert.equal(await theme(), name);
  }
  assert.deepEqual(errors, []);
});

// Every slider and check box of every pane, as the theme draws it: no control of the desktop's own
// look (GTK blue, a white box) in any theme. A picture of the changed panes at 900×620 beside.
test("every slider and check box in every pane is drawn by the theme, not by the system's look", async () => {
  const dir = process.env.ZT_SCREENS_DIR ?? path.join(repoDir, 'build', 'page-screens');
  await mkdir(dir, { recursive: true });
  await page.setViewportSize({ width: 900, height: 620 });
  await page.addInitScript(() => {
    const add = () => {
      const fake = globalThis.__fake;
      fake.handlers.ai_games = () => ({ games: [{ id: 'dota2', name: 'Dota 2', exe: ['dota2.exe'], version: 1 }], context: null });
      fake.handlers.game_data = () => ({ actions: [{ id: 'ability_q', name_en: 'Stun', default_key: 'KeyQ' }, { id: 'item_tp', name_en: 'TP', default_key: 'KeyT' }] });
      fake.handlers.steam_accounts = () => [];
      fake.handlers.tts_info = () => ({ devices: [] });
    };
    document.addEventListener('DOMContentLoaded', add, { once: true });
    queueMicrotask(add);
  });
  const state = defaultState();
  state.config.game = 'dota2';
  state.config.tts.commands = [{ id: 't1', enabled: true, trigger: '!tts', reward: '', speaker: '', who: { subscribers: true }, cooldown_s: 30 }];
  const look = () =>
    page.evaluate(() => {
      // The theme's accent as the page resolves it.
      const probe = document.createElement('span');
      probe.style.color = 'var(--accent)';
      document.body.append(probe);
      const accent = getComputedStyle(probe).color;
      probe.remove();
      return [...document.querySelectorAll('.panes input[type=range], .panes input[type=checkbox]')].map((input) => {
        const style = getComputedStyle(input);
        const name = `${input.closest('.pane')?.id} ${input.id || input.className || input.type}`;
        const bad = [];
        if (style.appearance !== 'none') bad.push(`appearance ${style.appearance}`);
        if (style.accentColor !== accent) bad.push(`accent ${style.accentColor}`);
        if (input.type === 'checkbox' && input.checked && style.backgroundColor !== accent) bad.push(`checked ${style.backgroundColor}`);
        return { name, type: input.type, bad };
      });
    });
  for (const name of THEMES) {
    await load(page, server, { theme: { theme: name, asked: true }, state: structuredClone(state) });
    await page.evaluate(() => document.fonts.ready);
    const seen = [];
    for (const tab of ['live', 'ai', 'roulette', 'voice', 'music', 'setup']) {
      await page.evaluate(async (id) => (await import('/main/tabs.js')).gotoTab(id), tab);
      if (tab === 'ai') {
        await page.waitForSelector('#akb');
        await page.screenshot({ path: path.join(dir, `${name}-ai-900x620.png`) });
        // The list view has a check box per action.
        await page.click('#ai-view [data-view="list"]');
        await page.locator('#pane-ai input[type=checkbox]').first().check();
      }
      await page.waitForTimeout(300);
      if (tab === 'voice') {
        await page.screenshot({ path: path.join(dir, `${name}-voice-900x620.png`) });
        await page.locator('#cmds .cmd__row--who').scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(dir, `${name}-voice-commands-900x620.png`) });
        // The command's rules for who may ask are switches, as the music tab's.
        assert.equal(await page.locator('#cmds .cmd__row--who button[role=switch]').count(), 5, name);
      }
      seen.push(...(await look()));
    }
    const bad = seen.filter((c) => c.bad.length);
    assert.deepEqual(bad, [], name);
    for (const type of ['range', 'checkbox']) assert.ok(seen.some((c) => c.type === type), `${name}: some ${type}`);
    assert.ok(seen.some((c) => c.name.includes('volume')), `${name}: the voice volume`);
  }
  await page.setViewportSize({ width: 1180, height: 780 });
  assert.deepEqual(errors, []);
});
