// Typing fast into a field of a list that the page rebuilds meanwhile (the saved settings coming
// back, a tick): every character stays, the focus stays, and what was typed is what is saved.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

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
      twitch_events_info: () => ({ login: 'me', bits_ok: true, subs_ok: true }),
    });
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const savedConfig = () =>
  page.evaluate(async () => {
    const { flush } = await import('/main/settings.js');
    await flush();
    const saves = __fake.calls.filter((c) => c.name === 'save_config');
    return saves.length ? saves[saves.length - 1].args.config : null;
  });

// Types `text` key by key while the back end sends the settings back every few milliseconds, as a
// save's echo does, so that the list is rebuilt between the keys.
async function typeUnderRedraws(selector, text) {
  await page.click(selector);
  await page.evaluate(() => {
    globalThis.__redraws = 0;
    globalThis.__echo = setInterval(() => {
      __fake.emit('config', {});
      __redraws++;
    }, 7);
  });
  await page.keyboard.type(text, { delay: 15 });
  const redraws = await page.evaluate(() => {
    clearInterval(globalThis.__echo);
    return globalThis.__redraws;
  });
  assert.ok(redraws >= 3, `the list was rebuilt while typing (${redraws} times)`);
  const focused = await page.evaluate((s) => document.activeElement === document.querySelector(s), selector);
  assert.equal(focused, true, `${selector} keeps the focus`);
  assert.equal(await page.inputValue(selector), text);
  // Leaving the field commits what it holds.
  await page.keyboard.press('Tab');
}

const URL_TYPED = 'https://example.org/a-long/path?q=1';

const cases = [
  {
    name: 'a just-added roulette option, its address field',
    tab: 'roulette',
    setup: async () => {
      await page.selectOption('#rl-template', 'site');
      await page.click('#rl-add');
    },
    field: '#rl-list .ro__url',
    text: URL_TYPED,
    stored: (c) => c.roulette.options[0].steps[0].url,
  },
  {
    name: 'a roulette option, its name',
    tab: 'roulette',
    setup: async () => {
      await page.selectOption('#rl-template', 'key');
      await page.click('#rl-add');
    },
    field: '#rl-list .ro__ed-name',
    text: 'Jump twice, then spin',
    stored: (c) => c.roulette.options[0].name,
  },
  {
    name: 'a just-added voice command, its users',
    tab: 'voice',
    setup: () => page.click('#cmd-add'),
    field: '.cmds__list .cmd:last-child input[id^="cmd-users-"]',
    text: 'anna, bob, carl',
    stored: (c) => c.tts.commands.at(-1).who.users.join(', '),
  },
  {
    name: 'the music bans, a list typed with its commas',
    tab: 'music',
    setup: async () => {},
    field: '#music-ban-users',
    text: 'spammer, troll, other one',
    stored: (c) => c.music.banned_users.join(', '),
  },
  {
    name: "a Twitch event's threshold",
    tab: 'setup',
    setup: async () => {},
    field: '#twev-raid-min',
    text: '2500',
    stored: (c) => String(c.twitch_events.raid_min_viewers),
  },
];

for (const c of cases) {
  test(`typing fast under redraws keeps every key: ${c.name}`, async () => {
    errors.length = 0;
    await load(page, server, { state: defaultState() });
    await page.click(`#tab-${c.tab}`);
    await c.setup();
    await page.fill(c.field, '');
    const before = await page.evaluate(() => scrollY + (document.querySelector('.pane.is-on')?.scrollTop ?? 0));
    await typeUnderRedraws(c.field, c.text);
    const after = await page.evaluate(() => scrollY + (document.querySelector('.pane.is-on')?.scrollTop ?? 0));
    assert.ok(Math.abs(after - before) < 60, `the view stays where it was (${before} -> ${after})`);
    assert.equal(c.stored(await savedConfig()), c.text);
    assert.deepEqual(errors, []);
  });
}
