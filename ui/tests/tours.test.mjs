// Guided tours: when they start by themselves, how they move on and end, what they save, and the
// geometry of the card, the spotlight and the arrow.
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
  // The page's clock stands still unless a test moves it, across every load.
  await page.clock.install();
  await page.goto(server.url);
  await page.clock.pauseAt(new Date('2030-01-01T00:00:00Z'));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const fresh = (tutor) => ({ state: { ...defaultState(), config: { ...defaultState().config, tutor } } });
const title = () => page.evaluate(() => document.querySelector('.tour .tour__title')?.textContent ?? null);
const tr = (key) => page.evaluate(async (k) => (await import('/main/i18n.js')).t(k), key);
// The last save the page sent, once the settings' save delay has run out. (The page's own flush
// would wait on the fake back end's answer timer, which only the test's clock moves.)
const lastSavedTutor = async () => {
  await page.clock.runFor(400);
  return page.evaluate(() => {
    const saves = __fake.calls.filter((c) => c.name === 'save_config');
    return saves.length ? saves[saves.length - 1].args.config.tutor : null;
  });
};
// Presses Enter until the card shows step n (of any total), at most `limit` presses.
const advanceTo = async (n, limit = 40) => {
  for (let i = 0; i < limit; i++) {
    const count = await page.$eval('.tour__count', (c) => c.textContent).catch(() => '');
    if (count.startsWith(`${n}/`)) return count;
    await page.keyboard.press('Enter');
    await page.clock.runFor(250);
  }
  return page.$eval('.tour__count', (c) => c.textContent).catch(() => '');
};
const press = async (key, times = 1) => {
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    await page.clock.runFor(200);
  }
};

test('first start: the general tour 700 ms after ready on live; switching to voice starts nothing else', async () => {
  await load(page, server, fresh(undefined));
  await page.clock.runFor(650);
  assert.equal(await title(), null);
  await page.clock.runFor(100);
  assert.equal(await title(), await tr('tours.general.title'));
  await page.evaluate(() => document.getElementById('tab-voice').click());
  await page.clock.runFor(1000);
  assert.equal(await page.locator('.tour').count(), 1);
  assert.equal(await title(), await tr('tours.general.title'));
  assert.deepEqual(errors, []);
});

test('Enter while typing shows the whole text, the next Enter moves on; the general done counts the live tour', async () => {
  await load(page, server, fresh({ done: {}, off: false }));
  await page.clock.runFor(800);
  await page.clock.runFor(100);
  const rest = () => page.$eval('.tour__rest', (n) => n.textContent);
  assert.ok((await rest()).length > 0, 'still typing');
  await press('Enter');
  assert.equal(await rest(), '');
  assert.equal(await page.textContent('.tour__count'), '1/17'); // the layout steps of a game not counted
  await press('Enter');
  assert.equal(await page.textContent('.tour__count'), '2/17');
  // Fifty presses in a row, then to the end: nothing throws, and the layer goes.
  for (let i = 0; i < 50 && (await page.locator('.tour').count()); i++) {
    await page.keyboard.press('Enter');
    await page.clock.runFor(700);
  }
  for (let i = 0; i < 200 && (await title()) === (await tr('tours.general.title')); i++) await press('Enter');
  await page.clock.runFor(4000);
  assert.deepEqual((await lastSavedTutor()).done, { general: 4, live: 1 });
  assert.deepEqual(errors, []);
});

test('geometry at 1000×700: card placement, the fallback corner, the hole and the arrow', async () => {
  await load(page, server, fresh({ done: {}, off: true }));
  const got = await page.evaluate(async () => {
    const { placeCard, holeAround, arrowCurve } = await import('/main/tours.js');
    const W = 1000;
    const H = 700;
    const w = 300;
    const h = 150;
    const hole = (x, y, hw = 100, hh = 40) => ({ x, y, w: hw, h: hh });
    const p = (hl, prev = null) => {
      const r = placeCard(w, h, W, H, hl, prev);
      return [r.side, Math.round(r.x), Math.round(r.y)];
    };
    return {
      middle: p(null),
      topLeft: p(hole(20, 20)),
      topRight: p(hole(880, 20)),
      bottomLeft: p(hole(20, 640)),
      bottomRight: p(hole(880, 640)),
      centre: p(hole(450, 330)),
      centreAgain: p(hole(450, 330), 'right'),
      wide: p(hole(0, 200, 1000, 300)),
      holes: [
        holeAround({ left: 100, top: 50, width: 80, height: 30 }, W, H),
        holeAround({ left: 2, top: 1, width: 80, height: 30 }, W, H),
        holeAround({ left: 0, top: 0, width: 2000, height: 2000 }, W, H),
      ],
      arrow: arrowCurve({ x: 0, y: 0, w: 100, h: 100 }, { x: 400, y: 0, w: 100, h: 100 }),
      short: arrowCurve({ x: 0, y: 0, w: 100, h: 100 }, { x: 150, y: 0, w: 100, h: 100 }),
    };
  });
  assert.deepEqual(got.middle, ['middle', 350, 275]);
  // Near the top left: below wins over the right (nearer the hole, 35.6 against 55.6).
  assert.deepEqual(got.topLeft, ['below', 14, 116]);
  // Every chosen place lies inside the 14 px margin and off the hole.
  const holes = { topRight: [880, 20], bottomLeft: [20, 640], bottomRight: [880, 640], centre: [450, 330] };
  for (const [name, [hx, hy]] of Object.entries(holes)) {
    const [side, x, y] = got[name];
    assert.notEqual(side, 'corner', name);
    assert.ok(x >= 13 && x + 300 <= 987 && y >= 14 && y + 150 <= 687, `${name} inside: ${x},${y}`);
    const apart = x + 300 <= hx || hx + 100 <= x || y + 150 <= hy || hy + 40 <= y;
    assert.ok(apart, `${name} off the hole`);
  }
  assert.notEqual(got.centreAgain[0], got.centre[0] === 'right' ? 'right' : '', 'the previous side costs 300');
  assert.deepEqual(got.wide, ['corner', 686, 536], 'no place fits: the bottom-right corner');
  assert.deepEqual(got.holes, [
    { x: 92, y: 42, w: 96, h: 46 },
    { x: -4, y: -4, w: 96, h: 46 },
    { x: -4, y: -4, w: 1008, h: 708 },
  ]);
  // Card and hole side by side: from 6 px beyond the card's edge to 10 px before the hole's, bent by
  // a quarter of the length, at most 70 px.
  assert.deepEqual(got.arrow.from, { x: 106, y: 50 });
  assert.deepEqual(got.arrow.to, { x: 390, y: 50 });
  assert.deepEqual(got.arrow.control, { x: 248, y: 120 });
  assert.deepEqual(got.short.control, { x: 123, y: 50 + 0.25 * 34 });
});

// Clicks through the page itself: Playwright's own click waits for animation frames, which stand
// still under the paused clock.
const clickIn = (selector) => page.evaluate((s) => document.querySelector(s).click(), selector);
const count = () => page.evaluate(() => document.querySelector('.tour .tour__count')?.textContent ?? null);
// A style sheet of the test's own (the page's policy refuses <style> elements; a constructed sheet
// is not one), which outlives any redraw of the panes.
const css = (text) =>
  page.evaluate((t) => {
    const sheet = (window.__testSheet ??= new CSSStyleSheet());
    sheet.replaceSync(t);
    if (!document.adoptedStyleSheets.includes(sheet)) document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  }, text);

test('"Don\'t show again": nothing starts by itself afterwards, "!" still replays the tab\'s tour', async () => {
  await load(page, server, fresh({ done: {}, off: false }));
  await page.clock.runFor(800);
  assert.equal(await title(), await tr('tours.general.title'));
  await clickIn('.tour__never');
  await page.clock.runFor(300);
  assert.equal(await page.locator('.tour').count(), 0);
  assert.deepEqual(await lastSavedTutor(), { done: { general: 4 }, off: true });
  for (const tab of ['ai', 'setup', 'live']) {
    await clickIn(`#tab-${tab}`);
    await page.clock.runFor(1000);
    assert.equal(await title(), null, tab);
  }
  await clickIn('#tour-btn');
  await page.clock.runFor(100);
  assert.equal(await title(), await tr('tours.live.title'));
  await press('Escape');
  await page.clock.runFor(300);
  assert.equal(await page.locator('.tour').count(), 0);
  assert.deepEqual(await lastSavedTutor(), { done: { general: 4, live: 1 }, off: true });
  assert.deepEqual(errors, []);
});

test('a tour started over a running one ends it "abort": the aborted run saves nothing', async () => {
  // [how the next tour starts, the general tour's step then (its card's count), the tour that follows]
  const cases = [
    ['the "!" button', 2, '2/17', 'live', () => clickIn('#tour-btn')],
    // Step 4 switches to the setup tab first: the general tour is stopped on its way there, and the
    // help opens at the setup section.
    ['the help panel\'s tour button', 4, '3/17', 'setup', async () => {
      await clickIn('#help-btn');
      await clickIn('.help__tour');
    }],
  ];
  const versions = { live: 1, setup: 3 };
  for (const [how, step, shown, next, startOver] of cases) {
    await load(page, server, fresh({ done: {}, off: false }));
    await page.clock.runFor(800);
    assert.equal(await title(), await tr('tours.general.title'), how);
    await advanceTo(step - 1);
    await press('Enter', 2); // completes the typing, then moves on
    assert.equal(await count(), shown, how);
    await page.evaluate(() => (__fake.calls.length = 0));
    await startOver();
    await page.clock.runFor(1200);
    assert.equal(await page.locator('.tour').count(), 1, `${how}: the aborted layer is gone`);
    assert.equal(await title(), await tr(`tours.${next}.title`), how);
    // The setup tour without a Twitch sign-in has one step fewer to show.
    assert.equal(await count(), next === 'setup' ? '1/9' : '1/10', `${how}: the aborted run does not move the new one`);
    assert.equal(await lastSavedTutor(), null, `${how}: no save for the abort`);
    assert.deepEqual(await page.evaluate(async () => (await import('/main/settings.js')).cfg().tutor), { done: {}, off: false }, how);
    // The tour that took over saves its own end, and only that.
    await press('Escape');
    await page.clock.runFor(300);
    assert.equal(await page.locator('.tour').count(), 0, how);
    assert.deepEqual(await lastSavedTutor(), { done: { [next]: versions[next] }, off: false }, how);
  }
  assert.deepEqual(errors, []);
});

test('with the general tour done, Layout starts its tour; a raised version starts once', async () => {
  // The Layout tour was last finished at version 3; the script is at 4.
  await load(page, server, fresh({ done: { general: 4, live: 1, ai: 3 }, off: false }));
  await page.clock.runFor(1000);
  assert.equal(await title(), null, 'nothing due on live');
  await clickIn('#tab-ai');
  await page.clock.runFor(650);
  assert.equal(await title(), null, 'not before 700 ms');
  await page.clock.runFor(100);
  assert.equal(await title(), await tr('tours.ai.title'));
  await press('Escape');
  await page.clock.runFor(300);
  assert.deepEqual((await lastSavedTutor()).done, { general: 4, live: 1, ai: 4 });
  await clickIn('#tab-live');
  await page.clock.runFor(1000);
  await clickIn('#tab-ai');
  await page.clock.runFor(1000);
  assert.equal(await title(), null, 'once only');
  assert.deepEqual(errors, []);
});

test('a missing optional target is skipped after 900 ms, a missing required one shows a centred card after 3000 ms', async () => {
  // The setup tour: step 3 points at #use-test (hidden here), step 5 at .tw-own (not drawn without a
  // Twitch sign-in), step 6 at #game-list.
  await load(page, server, fresh({ done: { general: 4, live: 1 }, off: false }));
  await css('#use-test { display: none !important; }');
  await clickIn('#tab-setup');
  await page.clock.runFor(1000);
  assert.equal(await title(), await tr('tours.setup.title'));
  assert.equal(await count(), '1/9');
  await press('Enter', 2); // completes the typing, then moves on
  await page.clock.runFor(300);
  assert.equal(await count(), '2/9');
  await press('Enter');
  await page.keyboard.press('Enter');
  await page.clock.runFor(2900);
  assert.equal(await count(), '2/9', 'still looking for the required target');
  await page.clock.runFor(400);
  assert.equal(await count(), '3/9');
  const middle = await page.evaluate(() => {
    const card = document.querySelector('.tour__card').getBoundingClientRect();
    return {
      holeless: document.querySelector('.tour').classList.contains('is-holeless'),
      dx: Math.abs(card.left + card.width / 2 - innerWidth / 2),
      dy: Math.abs(card.top + card.height / 2 - innerHeight / 2),
    };
  });
  assert.equal(middle.holeless, true);
  assert.ok(middle.dx <= 1 && middle.dy <= 1, JSON.stringify(middle));
  await press('Enter');
  await page.keyboard.press('Enter');
  await page.clock.runFor(400);
  assert.equal(await count(), '4/9');
  await press('Enter');
  await page.keyboard.press('Enter');
  await page.clock.runFor(1000);
  assert.equal(await count(), '4/9', 'the optional target is looked for up to 900 ms');
  await page.clock.runFor(400);
  assert.equal(await count(), '5/9', 'step 5 skipped, and never counted');
  assert.equal(await page.evaluate(() => document.querySelector('.tour').classList.contains('is-holeless')), false);
  await press('Escape');
  await page.clock.runFor(300);
  assert.equal(await page.locator('.tour').count(), 0);
  assert.deepEqual(errors, []);
});

test('a target that moves, grows, vanishes and comes back, and a window resize: the hole and the card follow; a still one costs no frames', async () => {
  await load(page, server, fresh({ done: { general: 4 }, off: false }));
  await page.clock.runFor(1000);
  assert.equal(await title(), await tr('tours.live.title'));
  await press('Enter', 2);
  await page.clock.runFor(300);
  assert.equal(await count(), '2/10'); // #power
  const where = () =>
    page.evaluate(() => {
      const box = (s) => {
        const r = document.querySelector(s)?.getBoundingClientRect();
        return r ? { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } : null;
      };
      const layer = document.querySelector('.tour');
      return { target: box('#power'), hole: layer.classList.contains('is-holeless') ? null : box('.tour__hole'), card: box('.tour__card') };
    });
  const holeFits = ({ target, hole }) => hole && hole.x === target.x - 8 && hole.y === target.y - 8 && hole.w === target.w + 16 && hole.h === target.h + 16;
  const before = await where();
  assert.ok(holeFits(before), JSON.stringify(before));

  // While the card waits on a still target, the page asks for no frame (each would be drawn).
  await page.clock.runFor(1000);
  await page.evaluate(() => {
    const ask = window.requestAnimationFrame.bind(window);
    window.__frames = 0;
    window.requestAnimationFrame = (f) => {
      window.__frames++;
      return ask(f);
    };
  });
  await page.clock.runFor(3000);
  assert.equal(await page.evaluate(() => window.__frames), 0);

  await css('#power { transform: translate(60px, 30px); }');
  await page.clock.runFor(300);
  const moved = await where();
  assert.equal(moved.target.x, before.target.x + 60);
  assert.ok(holeFits(moved), JSON.stringify(moved));

  await css('#power { transform: translate(60px, 30px); min-width: 400px; }');
  await page.clock.runFor(300);
  const grown = await where();
  assert.ok(grown.target.w >= 400);
  assert.ok(holeFits(grown), JSON.stringify(grown));

  await css('#power { display: none; }');
  await page.clock.runFor(300);
  assert.equal((await where()).hole, null, 'gone: no hole, the card in the middle');
  await css('');
  await page.clock.runFor(300);
  const back = await where();
  assert.ok(holeFits(back), JSON.stringify(back));

  await page.setViewportSize({ width: 700, height: 520 });
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await page.clock.runFor(300);
  const small = await where();
  assert.ok(small.card.x >= 13 && small.card.x + small.card.w <= 700 - 13, JSON.stringify(small.card));
  assert.ok(small.card.y >= 14 && small.card.y + small.card.h <= 520 - 13, JSON.stringify(small.card));
  await page.setViewportSize({ width: 1180, height: 780 });
  await press('Escape');
  await page.clock.runFor(300);
  assert.equal(await page.locator('.tour').count(), 0);
  assert.deepEqual(errors, []);
});

test("the layout tab without its games list: the tour skips the steps whose parts are not drawn, quickly after the first", async () => {
  // The back end here has no games list (ai_games fails): no game line, keyboard, sections, inspector
  // or tester.
  await load(page, server, fresh({ done: { general: 4, live: 1 }, off: false }));
  await page.evaluate(() => document.getElementById('tab-ai').click());
  await page.clock.runFor(1000);
  assert.equal(await title(), await tr('tours.ai.title'));
  assert.equal(await page.textContent('.tour__count'), '1/4'); // only the steps it will show
  await press('Enter', 2);
  // The game line (the service's failure stands in its place) is looked for up to 900 ms; the
  // keyboard's steps after it are not waited for.
  await page.clock.runFor(1200);
  assert.equal(await page.textContent('.tour__count'), '2/4');
  const lit = () => page.evaluate(() => {
    const hole = document.querySelector('.tour__hole').getBoundingClientRect();
    const on = document.getElementById('ai-on').getBoundingClientRect();
    return hole.left <= on.left && hole.right >= on.right && hole.top <= on.top && hole.bottom >= on.bottom;
  });
  assert.equal(await lit(), true, 'the AI switch is lit, not the failure line');
  await press('Enter', 2);
  await page.clock.runFor(300);
  await press('Enter', 2);
  await page.clock.runFor(300);
  assert.equal(await page.textContent('.tour__count'), '4/4');
  await press('Enter', 2);
  await page.clock.runFor(600);
  assert.equal(await page.locator('.tour').count(), 0, 'the tester is not there: the tour ends');
  assert.deepEqual(errors.filter((e) => !e.includes('ai_games')), []);
});
