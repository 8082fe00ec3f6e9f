// The help panel, the tooltips of the buttons and the tours panel of the connection tab.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { defaultState, framePage, launch, load, pauseClockNow, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;
let errors;

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page, errors } = await framePage(browser));
  await page.clock.install();
  await load(page, server, { state: { ...defaultState(), config: { ...defaultState().config, game: 'dota2' } } });
  // Only runFor moves the time from here, so a slow machine cannot bring a tooltip early.
  await pauseClockNow(page);
});

beforeEach(async () => {
  await page.evaluate(async () => (await import('/main/help.js')).closeHelp());
  await page.clock.runFor(300);
  errors.length = 0;
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const tip = () => page.$eval('#tip', (n) => (n.hidden ? null : n.textContent));
// Polled on the test's own timers: the page's clock stands still.
async function tipGone(limitMs = 5000) {
  for (const end = Date.now() + limitMs; Date.now() < end; ) {
    if ((await tip()) === null) return true;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return false;
}

test('a button with a system title shows only the page tooltip, after 2 s, gone on key, wheel and blur', async () => {
  await page.evaluate(() => {
    const b = document.createElement('button');
    b.id = 'probe-btn';
    b.title = 'Made by hand';
    b.textContent = 'probe';
    document.querySelector('#pane-live').prepend(b);
  });
  await page.hover('#probe-btn');
  assert.equal(await page.getAttribute('#probe-btn', 'title'), null, 'the system tooltip would show the title');
  await page.clock.runFor(1900);
  assert.equal(await tip(), null);
  await page.clock.runFor(200);
  assert.equal(await tip(), 'Made by hand');
  // Gone on a key press, and again on a wheel turn.
  await page.keyboard.press('Shift');
  assert.equal(await tip(), null);
  await page.mouse.move(0, 300);
  await page.hover('#probe-btn');
  await page.clock.runFor(2100);
  assert.equal(await tip(), 'Made by hand');
  // The wheel turn reaches the page's handler on its own time, not when the call returns.
  await page.mouse.wheel(0, 40);
  await page.clock.runFor(20);
  assert.equal(await tipGone(), true, 'the tooltip stays after a wheel turn');
  // And when the window loses the focus.
  await page.mouse.move(0, 300);
  await page.hover('#probe-btn');
  await page.clock.runFor(2100);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.equal(await tip(), null);
  await page.evaluate(() => document.getElementById('probe-btn').remove());
});

test("the palette button's tooltip stays away while its popover is open, and comes back once it is closed", async () => {
  await page.hover('#theme-btn');
  await page.clock.runFor(2100);
  assert.equal(await tip(), 'App theme');
  await page.click('#theme-btn');
  assert.equal(await page.isVisible('#theme-pop'), true);
  // The pointer moves over the button's picture and stays there.
  const box = await page.locator('#theme-btn').boundingBox();
  await page.mouse.move(box.x + box.width / 2 + 2, box.y + box.height / 2 + 1);
  await page.mouse.move(box.x + box.width / 2 - 2, box.y + box.height / 2 - 1);
  await page.clock.runFor(2100);
  assert.equal(await tip(), null, 'the card would lie over the open popover');
  // Opened while its card shows (by the keyboard): the card goes.
  await page.keyboard.press('Escape');
  await page.mouse.move(0, 300);
  await page.hover('#theme-btn');
  await page.clock.runFor(2100);
  assert.equal(await tip(), 'App theme');
  await page.evaluate(() => document.getElementById('theme-btn').click());
  assert.equal(await tipGone(), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#theme-pop'), false);
  assert.deepEqual(errors, []);
});

test('the lookup order: translated title, own data, the id list, the kinds, the actions, the label', async () => {
  const rows = await page.evaluate(async () => {
    const { tipText } = await import('/main/tips.js');
    const make = (attrs, inside = document.body) => {
      const b = document.createElement('button');
      for (const [k, v] of Object.entries(attrs)) b.setAttribute(k, v);
      inside.append(b);
      return b;
    };
    const voice = document.getElementById('pane-voice');
    const cases = [
      make({ 'data-i18n-title': 'tabs.live', 'data-tip': 'own', id: 'power' }),
      make({ 'data-tip': 'own', id: 'power' }),
      make({ id: 'tutor-reset', 'aria-label': 'label' }),
      make({ id: 'upd-go' }),
      make({ class: 'hk-btn' }),
      make({ 'data-view': 'list' }),
      make({ 'data-sec': 'items' }),
      make({ 'data-exe': 'dota2.exe' }),
      make({ 'data-act': 'enabled' }),
      make({ 'data-act': 'enabled' }, voice),
      make({ 'data-act': 'mode', 'data-mode': 'range' }),
      make({ 'data-act': 'login' }),
      make({ 'data-act': 'no-such', 'aria-label': 'Just a label' }),
    ];
    const out = cases.map((b) => tipText(b));
    for (const b of cases) b.remove();
    return out;
  });
  assert.deepEqual(rows, [
    'Live',
    'own',
    'Forget the finished tours and start from the beginning',
    rows[3],
    'Click and press the key combination you want',
    rows[5],
    rows[6],
    'Use the window of dota2.exe as the game',
    'Action on or off: viewers can fire only actions that are on',
    'Voice command on or off',
    'An amount within the range',
    'Sign in to Twitch',
    'Just a label',
  ]);
  // Keys that must have come from the catalogue, not fallen back to the label or the key itself.
  for (const i of [3, 5, 6]) assert.ok(rows[i] && !rows[i].startsWith('tips.'), `row ${i}: ${rows[i]}`);
});

test('tab buttons show their label and the help button its own text; the card stays inside, above when needed', async () => {
  await page.hover('#tab-voice');
  await page.clock.runFor(2100);
  assert.equal(await tip(), 'Voice');
  await page.hover('#help-btn');
  await page.clock.runFor(2100);
  assert.equal(await tip(), 'Help and tours');

  const spots = await page.evaluate(async () => {
    const { placeTip } = await import('/main/tips.js');
    const box = (left, top, width = 30, height = 30) => ({ left, top, width, height, right: left + width, bottom: top + height });
    return [
      placeTip(box(500, 100), 120, 40, 1000, 700), // room below
      placeTip(box(500, 650), 120, 40, 1000, 700), // no room below: above
      placeTip(box(2, 100), 120, 40, 1000, 700), // near the left edge: kept 8 px in
      placeTip(box(985, 100), 120, 40, 1000, 700), // near the right edge
    ];
  });
  assert.deepEqual(spots, [
    { x: 455, y: 138, above: false },
    { x: 455, y: 602, above: true },
    { x: 8, y: 138, above: false },
    { x: 872, y: 138, above: false },
  ]);
});

test('help opens at the current tab, renders each section, closes by Escape and redraws on a language change', async () => {
  await page.click('#tab-live');
  await page.click('#help-btn');
  await page.clock.runFor(50);
  assert.equal(await page.$eval('.help__nav-item.is-on', (n) => n.dataset.section), 'live');
  const sections = ['live', 'ai', 'roulette', 'voice', 'music', 'setup', 'faq'];
  for (const id of sections) {
    await page.click(`.help__nav-item[data-section="${id}"]`);
    const blocks = await page.$$eval('.help__block', (list) =>
      list.map((b) => [b.dataset.block, b.querySelector('.help__h').textContent, b.querySelectorAll('.help__p').length]),
    );
    assert.ok(blocks.length >= 4, id);
    for (const [block, heading, paragraphs] of blocks) {
      assert.ok(heading && !heading.startsWith('help.'), `${id}.${block} heading`);
      assert.ok(paragraphs >= 1, `${id}.${block} paragraphs`);
    }
  }
  // The Layout section: Dota 2's block for a Dota 2 layout, the game named, no Valorant block.
  await page.click('.help__nav-item[data-section="ai"]');
  const ai = await page.$$eval('.help__block', (list) => list.map((b) => b.dataset.block));
  assert.ok(ai.includes('dota') && !ai.includes('valorant'));
  assert.match(await page.textContent('.help__block[data-block="what"]'), /press your ult right now/);

  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('uk'));
  assert.equal(await page.textContent('.help__title'), await page.evaluate(async () => (await import('/main/i18n.js')).t('help.title')));
  assert.notEqual(await page.textContent('.help__title'), 'Help');
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('en'));

  await page.keyboard.press('Escape');
  await page.clock.runFor(300);
  assert.equal(await page.$eval('#help', (n) => n.hidden), true);
  assert.deepEqual(errors, []);
});

test('a section id that is markup opens the first section and stays text', async () => {
  await page.evaluate(async () => {
    const { openHelp } = await import('/main/help.js');
    document.documentElement.dataset.tab = 'faq';
    openHelp('<img src=x onerror=window.__pwned=1>');
  });
  await page.clock.runFor(50);
  // An unknown section opens the first one.
  assert.equal(await page.$eval('.help__nav-item.is-on', (n) => n.dataset.section), 'live');
  // The only pictures are the blocks' own illustrations.
  const pictures = await page.$$eval('#help img', (list) => list.map((n) => [n.className, n.getAttribute('src')]));
  assert.ok(pictures.length > 0);
  for (const [kind, src] of pictures) assert.ok(kind === 'help__art' && /^art\/[a-z]+\.svg$/.test(src), src);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('the Layout section by the chosen game; a section\'s tour button closes the panel and starts the tour 280 ms later', async () => {
  const blocksFor = (game) =>
    page.evaluate(async (g) => {
      (await import('/main/settings.js')).cfg().game = g;
      (await import('/main/help.js')).openHelp('ai');
      return [...document.querySelectorAll('.help__block')].map((b) => b.dataset.block).filter((b) => ['dota', 'valorant', 'nobase'].includes(b));
    }, game);
  const rows = [
    ['dota2', ['dota']],
    ['valorant', ['valorant']],
    ['gta5', ['nobase']], // in the table, no AI for it
    ['cs2', []],
    ['custom', []], // a program of the streamer's own: not a table game
    ['', []],
  ];
  for (const [game, expected] of rows) assert.deepEqual(await blocksFor(game), expected, game);
  await blocksFor('gta5');
  assert.match(await page.textContent('.help__block[data-block="nobase"]'), /GTA V/);
  await page.evaluate(async () => ((await import('/main/settings.js')).cfg().game = 'dota2'));

  // The sections with a tour offer it; music and the questions do not.
  const offered = await page.evaluate(async () => {
    const { openHelp } = await import('/main/help.js');
    const out = {};
    for (const id of ['live', 'ai', 'roulette', 'voice', 'music', 'setup', 'faq']) {
      openHelp(id);
      out[id] = document.querySelector('.help__tour')?.dataset.tour ?? null;
    }
    return out;
  });
  assert.deepEqual(offered, { live: 'general', ai: 'ai', roulette: 'roulette', voice: 'voice', music: null, setup: 'setup', faq: null });

  await page.evaluate(async () => (await import('/main/help.js')).openHelp('setup'));
  await page.clock.runFor(50);
  const label = await page.textContent('.help__tour');
  const title = await page.evaluate(async () => (await import('/main/i18n.js')).t('tours.setup.title'));
  assert.ok(label.includes(title), label);
  await page.evaluate(() => document.querySelector('.help__tour').click());
  await page.clock.runFor(270);
  assert.equal(await page.locator('.tour').count(), 0, 'not before 280 ms');
  await page.clock.runFor(20);
  assert.equal(await page.$eval('#help', (n) => n.hidden), true);
  assert.equal(await page.locator('.tour .tour__title').textContent(), title);
  await page.evaluate(async () => (await import('/main/tours.js')).finish('abort'));
  await page.clock.runFor(300);
  assert.equal(await page.locator('.tour').count(), 0);
  assert.deepEqual(errors, []);
});

test('the help\'s tour buttons quote a tour once in every language, and "!" on a tab without a tour says so', async () => {
  const labels = await page.evaluate(async () => {
    const { ensureLanguage, pageTranslateIn } = await import('/main/i18n.js');
    const out = [];
    for (const lang of ['ru', 'uk', 'en']) {
      await ensureLanguage(lang);
      for (const tour of ['general', 'live', 'ai', 'roulette', 'voice', 'setup']) {
        out.push([lang, tour, pageTranslateIn(lang, 'help.show_tour', { title: pageTranslateIn(lang, `tours.${tour}.title`) })]);
      }
    }
    return out;
  });
  // A guillemet opened inside another reads «Вкладка «Эфир»» in the ru and uk help.
  for (const [lang, tour, label] of labels) assert.ok(!/«[^»]*«/.test(label), `${lang} ${tour}: ${label}`);
  await page.click('#tab-music');
  await page.click('#tour-btn');
  await page.clock.runFor(100);
  assert.equal(await page.locator('.tour').count(), 0);
  assert.equal(await page.$eval('#toast', (n) => (n.hidden ? null : n.textContent)), 'This tab has no tour');
  await page.click('#tab-live');
  assert.deepEqual(errors, []);
});

test('the tours panel: the switch keeps tutor.off, reset clears the progress and starts the general tour', async () => {
  await page.click('#tab-setup');
  const copy = () => page.evaluate(async () => (await import('/main/settings.js')).cfg().tutor);
  assert.equal(await page.getAttribute('#tutor-auto', 'aria-checked'), 'false', 'the harness starts with tours off');
  await page.click('#tutor-auto');
  assert.equal(await page.getAttribute('#tutor-auto', 'aria-checked'), 'true');
  assert.deepEqual(await copy(), { done: {}, off: false });
  await page.click('#tutor-auto');
  await page.evaluate(async () => ((await import('/main/settings.js')).cfg().tutor.done = { live: 1 }));

  await page.click('#tutor-reset');
  assert.deepEqual(await copy(), { done: {}, off: false });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.tab), 'live');
  await page.clock.runFor(600);
  assert.equal(await page.locator('.tour .tour__title').textContent(), await page.evaluate(async () => (await import('/main/i18n.js')).t('tours.general.title')));
  await page.keyboard.press('Escape');
  await page.clock.runFor(300);
  assert.equal(await page.locator('.tour').count(), 0);
  await page.evaluate(async () => ((await import('/main/settings.js')).cfg().tutor.off = true));

  await page.click('#tab-setup');
  await page.click('#help-open');
  await page.clock.runFor(50);
  assert.equal(await page.$eval('.help__nav-item.is-on', (n) => n.dataset.section), 'setup');
});

test('the Layout tab and the game picker give each kind of button its own tooltip', async () => {
  await page.evaluate(() => {
    const h = globalThis.__fake.handlers;
    h.ai_games = () => ({ games: [{ id: 'dota2', name: 'Dota 2', exe: ['dota2.exe'], version: 1 }], context: null });
    h.game_data = ({ id }) => (id === 'dota2'
      ? { actions: [{ id: 'ability_q', name_en: 'Stun', danger: 'medium', default_key: 'KeyQ' }, { id: 'item_tango', name_en: 'Tango', danger: 'low' }] }
      : null);
    h.steam_accounts = () => [];
    h.open_windows = () => [{ exe: 'r5apex_dx12.exe', title: 'Apex Legends' }];
  });
  const hovered = async (selector) => {
    await page.mouse.move(0, 300);
    await page.hover(selector);
    await page.clock.runFor(2100);
    return tip();
  };
  const cases = [
    ['ai', '#ai-view button:nth-child(1)', 'Show the keyboard'],
    ['ai', '#ai-view button:nth-child(2)', 'Show as a list'],
    ['ai', '#ai-sec [data-sec="items"]', 'Items'],
    ['ai', '#akb [data-code="KeyQ"]', 'On this key: Stun'],
    ['ai', '#akb [data-code="KeyZ"]', 'Nothing on this key yet: click to put an action here'],
    ['ai', '#afree .free', 'This action has no key yet'],
    ['setup', '#game-list [data-game="dota2"]', 'Choose this game'],
    ['setup', '#game-list [data-game="custom"]', "A game that isn't in the list: pick its window"],
    ['setup', '#game-list [data-game="any"]', 'Any window: keys go to whatever is in front'],
    ['setup', '.game-window', 'Use the window of r5apex_dx12.exe as the game'],
  ];
  const shown = [];
  for (const [tab, selector] of cases) {
    await page.click(`#tab-${tab}`);
    if (selector === '.game-window') await page.click('#game-list [data-game="custom"]');
    await page.waitForSelector(selector, { timeout: 15000 });
    shown.push([tab, selector, await hovered(selector)]);
  }
  assert.deepEqual(shown, cases);
  await page.click('.game-windows .btn:last-child');
  await page.click('#tab-live');
  assert.deepEqual(errors, []);
});
