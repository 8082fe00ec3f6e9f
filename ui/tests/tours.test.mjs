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
const lastSavedTutor = () =>
  page.evaluate(async () => {
    await (await import('/main/settings.js')).flush();
    const saves = __fake.calls.filter((c) => c.name === 'save_config');
    return saves.length ? saves[saves.length - 1].args.config.tutor : null;
  });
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
  assert.equal(await page.textContent('.tour__count'), '1/23');
  await press('Enter');
  assert.equal(await page.textContent('.tour__count'), '2/23');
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
