// The page's own lists for its <select> fields and its number fields, in every theme: drawn in the
// theme's colours (not the engine's or the toolkit's), working by pointer and keyboard, and kept
// inside the window near its bottom edge.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { defaultState, framePage, launch, load, repoDir, startServer } from './frame-harness.mjs';

const THEMES = ['studio', 'silence', 'night', 'fog', 'amber'];

let server;
let browser;
let page;
let errors;

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page, errors } = await framePage(browser));
  await page.setViewportSize({ width: 900, height: 620 });
  await page.addInitScript(() => {
    globalThis.__fake ??= {};
    globalThis.__fake.handlers ??= {};
    globalThis.__fake.handlers.roulette_state = () => ({ url: 'http://127.0.0.1:8765/roulette?k=abc', admin: true, cooldowns: {}, chances: null, fight: false, vote_ok: true });
    globalThis.__fake.handlers.save_config = () => null;
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A colour as the page resolves it, for comparing a computed style with a theme variable.
const resolved = (variable) =>
  page.evaluate((v) => {
    const probe = document.createElement('div');
    probe.style.background = `var(${v})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return colour;
  }, variable);

test('in every theme a list opens in the theme, chooses by pointer and keyboard; number fields are the theme', async () => {
  const dir = process.env.ZT_SCREENS_DIR ?? path.join(repoDir, 'build', 'page-screens');
  await mkdir(dir, { recursive: true });
  for (const theme of THEMES) {
    errors.length = 0;
    await load(page, server, { theme: { theme, asked: true }, state: defaultState() });
    await page.click('#tab-roulette');
    await page.evaluate(() => document.fonts.ready);

    // A number field: the theme's field, and the engine draws its controls for the theme's side.
    const number = await page.$eval('#rl-amount', (n) => {
      const s = getComputedStyle(n);
      return { background: s.backgroundColor, color: s.color, scheme: getComputedStyle(document.documentElement).colorScheme };
    });
    assert.equal(number.background, await resolved('--hover'), `${theme}: number field background`);
    assert.equal(number.color, await resolved('--text'), `${theme}: number field text`);
    assert.equal(number.scheme, theme === 'silence' ? 'light' : 'dark', theme);

    await page.click('#rl-template');
    const list = await page.$eval('#dropdown', (n) => {
      const s = getComputedStyle(n);
      const item = getComputedStyle(n.querySelector('.dropdown__item:not(.is-selected)'));
      return { background: s.backgroundColor, color: item.color, items: n.querySelectorAll('[role=option]').length };
    });
    assert.equal(list.background, await resolved('--surface'), `${theme}: list background`);
    assert.equal(list.color, await resolved('--text'), `${theme}: item text`);
    assert.equal(list.items, await page.$eval('#rl-template', (s) => s.options.length));
    assert.equal(await page.getAttribute('#rl-template', 'aria-expanded'), 'true');
    await page.screenshot({ path: path.join(dir, `dropdown-${theme}-900x620.png`) });

    // A click on an item chooses it, as the field's own change.
    await page.evaluate(() => {
      globalThis.__changes = 0;
      document.getElementById('rl-template').addEventListener('change', () => __changes++);
    });
    await page.click('#dropdown [role=option]:nth-child(3)');
    assert.equal(await page.$('#dropdown'), null);
    assert.equal(await page.inputValue('#rl-template'), 'site');
    // The keyboard: Enter opens, the arrows move, Enter takes; Escape leaves the value.
    await page.focus('#rl-template');
    await page.keyboard.press('Enter');
    assert.notEqual(await page.$('#dropdown'), null);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#rl-template'), 'app');
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#dropdown'), null);
    assert.equal(await page.inputValue('#rl-template'), 'app');
    assert.equal(await page.evaluate(() => __changes), 2);
    // A click elsewhere closes it without a change.
    await page.click('#rl-template');
    await page.mouse.click(5, 400);
    assert.equal(await page.$('#dropdown'), null);
    assert.deepEqual(errors, [], theme);
  }
});

test('a list near the bottom of the window opens above its field and stays inside; a long one scrolls', async () => {
  errors.length = 0;
  await load(page, server, { state: defaultState() });
  await page.evaluate(() => {
    const select = document.createElement('select');
    select.id = 'low';
    select.className = 'field__input';
    select.style.cssText = 'position: fixed; left: 860px; bottom: 4px; width: 200px; z-index: 5';
    for (let i = 0; i < 60; i++) select.append(new Option(`Choice number ${i}`, String(i)));
    document.body.append(select);
  });
  await page.click('#low', { position: { x: 10, y: 10 } });
  const box = await page.$eval('#dropdown', (n) => {
    const r = n.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, side: n.dataset.side, scrolls: n.scrollHeight > n.clientHeight };
  });
  assert.equal(box.side, 'above');
  assert.ok(box.top >= 0 && box.bottom <= 620 && box.left >= 0 && box.right <= 900, JSON.stringify(box));
  assert.equal(box.scrolls, true);
  // The list's own scroll keeps it open; the last item is reachable and chosen.
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#low'), '59');
  assert.deepEqual(errors, []);
});

test('pictures at 900×620 in the five themes: roulette rows with their labelled numbers, the widget-link steps, a voice command', async () => {
  const dir = process.env.ZT_SCREENS_DIR ?? path.join(repoDir, 'build', 'page-screens');
  await mkdir(dir, { recursive: true });
  const state = defaultState();
  state.config.roulette = { enabled: true, amount: 300, mode: 'wheel', spin_s: 12, options: [
    { id: 'a', name: 'Jump', enabled: true, cooldown_s: 600, key: '', steps: [{ kind: 'delay', ms: 1500 }], weight: 10 },
    { id: 'b', name: 'Mouse off', enabled: false, cooldown_s: 60, key: '', steps: [{ kind: 'block', keyboard: false, mouse: true, seconds: 20 }], weight: 5 },
  ] };
  state.config.tts = { muted: false, commands: [{ id: 't-1', enabled: true, trigger: '!tts', who: {} }] };
  for (const theme of THEMES) {
    for (const lang of ['en', 'uk']) {
      errors.length = 0;
      await load(page, server, { lang: { lang, asked: true, system: lang }, theme: { theme, asked: true }, state });
      await page.evaluate(() => document.fonts.ready);
      await page.click('#tab-roulette');
      await page.evaluate(() => document.getElementById('rl-list').scrollIntoView({ block: 'center' }));
      // The numbers say what they are.
      const labels = await page.$$eval('#rl-list .ro[data-id="a"] input[aria-label]', (n) => n.map((l) => [l.getAttribute('aria-label'), l.title]));
      assert.equal(labels.length, 2, theme);
      for (const [label, title] of labels) assert.ok(label && label === title, `${theme} ${lang}: "${label}"`);
      await page.screenshot({ path: path.join(dir, `roulette-rows-${theme}-${lang}-900x620.png`) });
      await page.click('#tab-setup');
      await page.evaluate(() => document.querySelector('.steps-how').scrollIntoView({ block: 'center' }));
      await page.screenshot({ path: path.join(dir, `link-steps-${theme}-${lang}-900x620.png`) });
      await page.click('#tab-voice');
      await page.evaluate(() => document.querySelector('#cmds .cmd').scrollIntoView({ block: 'center' }));
      const label = await page.$eval('#cmds .cmd__head .switch__label', (l) => l.scrollWidth <= l.clientWidth + 1);
      assert.equal(label, true, `${theme} ${lang}: the command's switch label is cut`);
      await page.screenshot({ path: path.join(dir, `voice-command-${theme}-${lang}-900x620.png`) });
      assert.deepEqual(errors, [], `${theme} ${lang}`);
    }
  }
});
