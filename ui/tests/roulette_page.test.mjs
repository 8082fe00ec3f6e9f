// The roulette page for OBS against a scripted event stream: the spin queue, "hide", the vote panel,
// the long modes' minimum length, the board, two sources landing the same picture, and bad input.
// Every page runs on Playwright's clock, paused, so only the test moves time.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { boardRows, boardWeight, fnv1a, formatPrice, Generator, spinSetup } from '../roulette/rules.js';
import { launch, repoDir } from './frame-harness.mjs';
import { startRouletteServer } from './roulette-server.mjs';

const T0 = Date.parse('2026-03-01T12:00:00Z');
const shots = path.join(process.env.ZT_SCREENS_DIR ?? path.join(repoDir, 'build', 'page-screens'), 'roulette');

let server;
let browser;

before(async () => {
  server = await startRouletteServer();
  browser = await launch();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Runs in the page before its scripts: counts the stream's messages and logs every change of the
// stage with the page's time.
function recorder() {
  const Native = EventSource;
  globalThis.__received = 0;
  globalThis.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => globalThis.__received++);
    }
  };
  globalThis.__log = [];
  addEventListener('DOMContentLoaded', () => {
    const stage = document.getElementById('stage');
    const card = document.getElementById('card');
    const coins = document.getElementById('coins');
    const note = () =>
      __log.push({
        t: Date.now(),
        phase: stage.dataset.phase ?? '',
        mode: stage.dataset.mode ?? '',
        landed: stage.dataset.landed ?? '',
        shown: stage.classList.contains('shown'),
        card: getComputedStyle(card).display !== 'none',
        coins: coins.dataset.active === '1',
      });
    new MutationObserver(note).observe(document.getElementById('frame'), {
      attributes: true,
      subtree: true,
      attributeFilter: ['data-phase', 'data-mode', 'data-landed', 'class', 'hidden', 'data-active'],
    });
  });
}

// A page on a paused clock that starts at the same moment for every page, so that two pages moved
// by the same amounts draw their frames at the same times.
async function openRoulette({ extra = '', width = 480, height = 270, muted = true, init = null } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  if (muted) await page.addInitScript(() => localStorage.setItem('roulette-muted', '1'));
  await page.addInitScript(recorder);
  if (init) await page.addInitScript(init);
  await page.clock.install({ time: T0 });
  const streams = server.streams.size;
  await page.goto(server.url(extra));
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  if (!extra.includes('demo')) await waitFor(() => server.streams.size > streams);
  await page.clock.pauseAt(T0 + 120_000);
  return { page, context, errors, received: 0 };
}

async function waitFor(condition) {
  for (let i = 0; i < 2000 && !condition(); i++) await new Promise((r) => setTimeout(r, 5));
  assert.ok(condition(), 'condition never held');
}

// Sends a message to every open page and waits until each of `pages` has it.
async function send(pages, message) {
  server.send(message);
  for (const p of pages) {
    p.received++;
    await p.page.waitForFunction((n) => globalThis.__received >= n, p.received);
  }
}

const log = (p) => p.page.evaluate(() => __log);
const stageData = (p) => p.page.evaluate(() => ({ ...document.getElementById('stage').dataset }));
const entries = (n, name = (i) => 'Option ' + i) => Array.from({ length: n }, (_, i) => ({ id: 'o' + i, name: name(i), w: 1 + (i % 5) }));
const spin = (fields) => ({ t: 'roulette', ev: 'spin', mode: 'wheel', ms: 4000, options: entries(8), winner: 'o3', ...fields });

// Moves the page's clock in jumps of 100 ms (one frame each: the shows are drawn as functions of
// their time) until the stage is idle again, or `most` ms have gone.
async function runUntilIdle(p, most = 60_000) {
  for (let gone = 0; gone < most; gone += 100) {
    await p.page.clock.fastForward(100);
    const d = await stageData(p);
    if (!d.mode && !d.phase) return;
  }
  assert.fail('the stage never went idle');
}

async function close(...pages) {
  for (const p of pages) {
    assert.deepEqual(p.errors, []);
    await p.context.close();
  }
}

describe('rules', () => {
  test('the generator: FNV-1a over UTF-16 units and Mulberry32 from its seed', () => {
    assert.equal(fnv1a(''), 0x811c9dc5);
    assert.equal(fnv1a('a'), 0xe40c292c);
    assert.equal(fnv1a('foobar'), 0xbf9cf968);
    const a = new Generator();
    const b = new Generator();
    a.seedText('wheel:o3:4000:8');
    b.seedText('wheel:o3:4000:8');
    const draws = Array.from({ length: 1000 }, () => a.next());
    assert.deepEqual(draws, Array.from({ length: 1000 }, () => b.next()));
    assert.ok(draws.every((x) => x >= 0 && x < 1));
    const zero = new Generator();
    zero.seedNumber(2 ** 32);
    assert.equal(zero.state, 1);
  });

  test('a spin: its mode, its winner and the text it is seeded with', () => {
    const cases = [
      [{ mode: 'Wheel', winner: 'o1', ms: 4000 }, 'wheel', 'o1', 4000, 'wheel:o1:4000:3'],
      [{ mode: 'slots', winner: 'gone', ms: 0 }, 'slots', 'o0', 13400, 'slots:o0:0:3'],
      [{ mode: 'race' }, 'race', 'o0', 30000, 'race:o0:undefined:3'],
      [{ mode: 'feed', ms: 'abc', winner: 'o2' }, 'feed', 'o2', 13400, 'feed:o2:abc:3'],
      [{ mode: 'wheel', ms: -5, winner: 'o2' }, 'wheel', 'o2', 20000, 'wheel:o2:-5:3'],
    ];
    for (const [fields, mode, winner, ms, seed] of cases) {
      const s = spinSetup({ options: entries(3), ...fields });
      assert.deepEqual([s.mode, s.winner.id, s.ms, s.seed], [mode, winner, ms, seed], JSON.stringify(fields));
    }
    assert.equal(spinSetup({ mode: 'wheel', options: [] }), null);
    assert.equal(spinSetup({ mode: 'wheel', options: 'x' }), null);
  });

  test('the board: prices, chances, weights and the order by weight then by name', () => {
    const prices = [
      [[300, undefined], '300 ₽'],
      [[5, 'USD'], '$5'],
      [[5.5, 'EUR'], '€5.50'],
      [[12, 'UAH'], '12 ₴'],
      [[7, 'KZT'], '7 ₸'],
      [[5, 'GBP'], '5 GBP'],
      [[150.555, 'RUB'], '150.56 ₽'],
    ];
    for (const [[amount, currency], text] of prices) assert.equal(formatPrice(amount, currency), text);
    assert.deepEqual([undefined, 'x', 0, 0.4, 2.6, 1e9].map(boardWeight), [10, 10, 1, 1, 3, 1e9]);

    const now = 1000;
    const rows = boardRows(
      [
        { id: 'e', name: 'ёж', w: 1, end: 0 },
        { id: 'a', name: 'Яблоко', w: 2, end: 0 },
        { id: 'b', name: 'арбуз', w: 2, end: 0 },
        { id: 'c', name: 'Вишня', w: 2, end: 0 },
        { id: 'z', name: 'Zed', w: 1, end: now + 5000 },
        { id: 'y', name: 'Yak', w: 1, end: now + 3_725_000 },
      ],
      now,
    );
    assert.deepEqual(rows.ready.map((r) => r.entry.id), ['b', 'c', 'a', 'e']);
    assert.deepEqual(rows.ready.map((r) => r.chance), ['29%', '29%', '29%', '14%']);
    assert.deepEqual(rows.cooling.map((r) => [r.entry.id, r.left]), [['z', '0:05'], ['y', '1:02:05']]);
    const chances = boardRows(
      [
        { id: 'big', name: 'a', w: 1e9, end: 0 },
        { id: 'tiny', name: 'b', w: 1, end: 0 },
      ],
      0,
    ).ready.map((r) => r.chance);
    assert.deepEqual(chances, ['100%', '<0.1%']);
    const small = boardRows(
      [
        { id: 'a', name: 'a', w: 29, end: 0 },
        { id: 'b', name: 'b', w: 1, end: 0 },
      ],
      0,
    ).ready.map((r) => r.chance);
    assert.deepEqual(small, ['97%', '3.3%']);
    const twelve = boardRows(
      [
        { id: 'a', name: 'a', w: 12, end: 0 },
        { id: 'b', name: 'b', w: 88, end: 0 },
      ],
      0,
    ).ready.map((r) => r.chance);
    assert.deepEqual(twelve, ['88%', '12%']);
  });
});

describe('stage', () => {
  test('a winner missing from the list lands the first entry; "Wheel" plays as the wheel', async () => {
    const p = await openRoulette();
    for (const [fields, mode, landed] of [
      [{ mode: 'Wheel', winner: 'nobody' }, 'wheel', 'o0'],
      [{ mode: 'feed', winner: 'o5' }, 'feed', 'o5'],
      [{ mode: 'sideways', winner: 'o2' }, 'wheel', 'o2'],
    ]) {
      await send([p], spin(fields));
      await p.page.waitForFunction(() => document.getElementById('stage').dataset.phase === 'spin');
      await runUntilIdle(p);
      const result = (await log(p)).filter((e) => e.phase === 'result').at(-1);
      assert.deepEqual([result.mode, result.landed, result.card], [mode, landed, true], JSON.stringify(fields));
    }
    await close(p);
  });

  test('two spins 1 s apart run in order, the first result cut short', async () => {
    const p = await openRoulette();
    await send([p], spin({ winner: 'o1' }));
    await p.page.clock.runFor(1000);
    await send([p], spin({ winner: 'o2', mode: 'slots' }));
    await runUntilIdle(p);
    const entriesOf = await log(p);
    const results = entriesOf.filter((e, i) => e.phase === 'result' && entriesOf[i - 1]?.phase !== 'result');
    assert.deepEqual(results.map((e) => [e.mode, e.landed]), [['wheel', 'o1'], ['slots', 'o2']]);
    const firstEnd = entriesOf.find((e) => e.t > results[0].t && e.phase !== 'result');
    // The first one's result gave way at the first check after it was shown.
    assert.ok(firstEnd.t - results[0].t <= 200, `held ${firstEnd.t - results[0].t} ms`);
    const secondStart = entriesOf.find((e) => e.t > firstEnd.t && e.phase === 'spin');
    assert.ok(secondStart.t - firstEnd.t >= 550);
    const last = entriesOf.filter((e) => e.t >= results[1].t);
    const held = last.find((e) => e.phase !== 'result').t - results[1].t;
    assert.ok(held >= 4000, `the last result held ${held} ms`);
    await close(p);
  });

  test('"hide" mid-spin: the stage fades at once, no card and no coins', async () => {
    const p = await openRoulette();
    await send([p], spin({ mode: 'lotto' }));
    await p.page.clock.runFor(3000);
    await send([p], spin({ mode: 'feed' }));
    await send([p], { t: 'roulette', ev: 'hide' });
    assert.equal(await p.page.evaluate(() => document.getElementById('stage').classList.contains('shown')), false);
    await p.page.clock.runFor(15_000);
    const after = await log(p);
    assert.ok(after.every((e) => !e.card && !e.coins && e.phase !== 'result'));
    // The spin waiting behind the hidden one was dropped with it.
    assert.ok(after.every((e) => e.mode !== 'feed'));
    assert.deepEqual(await stageData(p), { phase: '' });
    await close(p);
  });

  test('a vote during a spin is ignored; a vote ends by itself after ms + 20000', async () => {
    const p = await openRoulette();
    const vote = { t: 'roulette', ev: 'vote', ms: 5000, options: entries(3, (i) => ['Прыжок', '<img src=x onerror=alert(1)>', ''][i]) };
    await send([p], spin({}));
    await p.page.clock.runFor(500);
    await send([p], vote);
    assert.equal(await p.page.isVisible('#vote'), false);
    await runUntilIdle(p);
    assert.ok((await log(p)).every((e) => e.phase !== 'vote'));

    await send([p], { ...vote, ms: 0 });
    await send([p], vote);
    assert.equal((await stageData(p)).phase, 'vote');
    const rows = (await p.page.locator('#vote-list li').allInnerTexts()).map((r) => r.trim().split('\n'));
    assert.deepEqual(rows, [['1', 'П', 'Прыжок'], ['2', '<', '<img src=x onerror=alert(1)>'], ['3', '?']]);
    assert.equal(await p.page.textContent('#vote-clock'), '0:05');
    await p.page.screenshot({ path: path.join(shots, 'vote.png') });
    await p.page.clock.runFor(5000);
    assert.equal(await p.page.textContent('#vote-note'), 'Считаем голоса');
    assert.equal(await p.page.textContent('#vote-clock'), '0:00');
    await p.page.clock.runFor(19_800);
    assert.equal((await stageData(p)).phase, 'vote');
    await p.page.clock.runFor(300);
    assert.equal((await stageData(p)).phase, '');
    assert.equal(await p.page.evaluate(() => document.getElementById('stage').classList.contains('shown')), false);
    await close(p);
  });

  test('4000 ms in lotto or plinko still lasts at least 12 s', async () => {
    const p = await openRoulette();
    for (const mode of ['lotto', 'plinko']) {
      await send([p], spin({ mode, options: entries(40) }));
      await runUntilIdle(p);
      const rows = (await log(p)).filter((e) => e.mode === mode);
      const start = rows.find((e) => e.phase === 'spin').t;
      const landedAt = rows.find((e) => e.landed).t;
      assert.ok(landedAt - start >= 11_900, `${mode} lasted ${landedAt - start} ms`);
      assert.equal(rows.find((e) => e.landed).landed, 'o3');
    }
    await close(p);
  });
});

describe('two sources', () => {
  test('the same spin lands the same winner and the same picture in every mode', async () => {
    const a = await openRoulette({ width: 640, height: 360 });
    const b = await openRoulette({ width: 640, height: 360 });
    const options = entries(120, (i) => (i % 9 === 0 ? 'Ракета ' + i : 'Option ' + i));
    const frame = (p) => p.page.evaluate(() => document.getElementById('scene').toDataURL());
    for (const mode of ['feed', 'slots', 'lotto', 'dice', 'race', 'plinko', 'wheel']) {
      await send([a, b], spin({ mode, ms: 4000, options, winner: 'o17' }));
      const lengths = { feed: 4000, slots: 4400, lotto: 11900, dice: 4000, race: 12000, plinko: 12000, wheel: 5200 };
      const length = lengths[mode];
      const moments = [
        ['start', 32],
        ['middle', Math.round(length / 2)],
      ];
      let at = 0;
      for (const [name, t] of moments) {
        for (const p of [a, b]) await p.page.clock[name === 'start' ? 'runFor' : 'fastForward'](t - at);
        at = t;
        await a.page.screenshot({ path: path.join(shots, `${mode}-${name}.png`) });
      }
      // Both to the landing frame in one jump each: the same time since the start in both pages.
      for (const p of [a, b]) {
        await p.page.clock.fastForward(length - at + 40);
        await p.page.waitForFunction(() => document.getElementById('stage').dataset.landed !== undefined);
      }
      await a.page.screenshot({ path: path.join(shots, `${mode}-landing.png`) });
      const [fa, fb] = [await frame(a), await frame(b)];
      const [da, db] = [await stageData(a), await stageData(b)];
      assert.equal(da.landed, 'o17', mode);
      assert.equal(db.landed, 'o17', mode);
      assert.ok(fa === fb, `${mode}: the two landing frames differ`);
      if (fa !== fb) {
        await writeFile(path.join(shots, `${mode}-other.png`), Buffer.from(fb.split(',')[1], 'base64'));
      }
      await send([a, b], { t: 'roulette', ev: 'hide' });
      for (const p of [a, b]) await runUntilIdle(p);
    }
    await close(a, b);
  });
});

describe('board', () => {
  const options = (fields) => ({ t: 'roulette', ev: 'options', amount: 300, enabled: true, ...fields });

  test('every entry cooling: only the separator and the cooldown rows, the price in ₽', async () => {
    const p = await openRoulette({ extra: '&view=list', width: 800, height: 400 });
    await send([p], options({ options: [{ id: 'a', name: 'Jump', w: 5, cd: 65 }, { id: 'b', name: 'Run', w: 1, cd: 3 }] }));
    assert.equal(await p.page.textContent('#board-price'), '300 ₽');
    const rows = () => p.page.locator('#board-list .row').evaluateAll((list) => list.map((r) => `${r.className}|${r.innerText.replace(/\n/g, ' ')}`));
    assert.deepEqual(await rows(), ['row sep|На перезарядке 2', 'row cooling|R Run 0:03', 'row cooling|J Jump 1:05']);
    // A spin or a vote is not the board's business.
    await send([p], spin({}));
    assert.equal(await p.page.isVisible('#frame'), false);
    await p.page.clock.runFor(3000);
    assert.deepEqual(await rows(), ['row ready|R Run 100%', 'row sep|На перезарядке 1', 'row cooling|J Jump 1:02']);
    await send([p], options({ amount: 5.5, currency: 'EUR', options: [] }));
    assert.equal(await p.page.isVisible('#board'), false);
    await close(p);
  });

  test('pages: columns and rows from the panel, dots up to six pages, then "n/m"', async () => {
    const cases = [
      [800, 400, 30],
      [400, 300, 60],
    ];
    for (const [width, height, count] of cases) {
      const p = await openRoulette({ extra: '&view=list', width, height });
      await send([p], options({ currency: 'USD', amount: 5, options: entries(count, (i) => `Option ${i}`) }));
      assert.equal(await p.page.textContent('#board-price'), '$5');
      const perPage = await p.page.locator('#board-list .row').count();
      const pages = Math.ceil(count / perPage);
      const first = await p.page.locator('#board-list .row .name').first().textContent();
      if (pages <= 6) assert.equal(await p.page.locator('#board-dots .dot').count(), pages);
      else assert.equal(await p.page.textContent('#board-dots'), `1/${pages}`);
      await p.page.screenshot({ path: path.join(shots, `board-${width}x${height}.png`) });
      await p.page.clock.runFor(9000);
      assert.notEqual(await p.page.locator('#board-list .row .name').first().textContent(), first);
      await close(p);
    }
  });
});

describe('bad input', () => {
  test('huge lists, long and odd names, odd weights and broken events: no error and the winner lands', async () => {
    const p = await openRoulette();
    const odd = (n) =>
      Array.from({ length: n }, (_, i) => {
        const e = { id: 'o' + i, name: ['x'.repeat(500), '🎲🔥 эмодзи', '', '   ', 'Name ' + i][i % 5] };
        if (i % 3 === 1) e.w = [0, 1e9, -4, 'x'][i % 4];
        else if (i % 3 === 2) e.w = 3;
        return e;
      });
    await send([p], 'not json');
    await send([p], { t: 'other', ev: 'spin', options: entries(3), winner: 'o1' });
    await send([p], { t: 'roulette', ev: 'spin' });
    await send([p], { t: 'roulette', ev: 'spin', options: 'none' });
    await send([p], { t: 'roulette', ev: 'vote', options: [] });
    await send([p], { t: 'roulette', ev: 'spin', options: [{}, null, 5], mode: 'feed' });
    await runUntilIdle(p);
    const shown = (await log(p)).filter((e) => e.phase === 'result').map((e) => e.mode);
    assert.deepEqual([...new Set(shown)], ['feed']);
    const cases = [
      ['race', 5000, 'o4999', 4000],
      ['plinko', 3000, 'o2999', 4000],
      ['lotto', 5000, 'o4444', 4000],
      ['dice', 3000, 'o1', 4000],
      ['wheel', 2000, 'o1', 40_000],
      ['feed', 50, 'o2', 40_000],
      ['slots', 50, 'o0', 5000],
    ];
    for (const [mode, n, winner, ms] of cases) {
      await send([p], { t: 'roulette', ev: 'spin', mode, ms, options: odd(n), winner });
      // Big jumps: a throttled or busy source may see frames seconds apart.
      for (let i = 0; i < 12; i++) await p.page.clock.fastForward(5000);
      await p.page.waitForFunction(() => document.getElementById('stage').dataset.landed !== undefined);
      assert.equal((await stageData(p)).landed, winner, mode);
      await runUntilIdle(p);
    }
    await close(p);
  });

  // What the canvas is given to draw, in every mode: a name's bell, escape or next-line is gone (no
  // boxes), its override too, and the name stands in an isolate of its own.
  test('option names are drawn without their control characters, each in an isolate', async () => {
    const drawn = () => {
      globalThis.__drawn = new Set();
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
        globalThis.__drawn.add(String(text));
        return fill.call(this, text, ...rest);
      };
    };
    const p = await openRoulette({ width: 1280, height: 720, init: drawn });
    const names = ['\u202eevil name', 'bell\x07 ring', 'esc\x1b[31m red', 'next\u0085line', 'iso\u2067late'];
    const options = names.map((name, i) => ({ id: 'o' + i, name, w: 1 }));
    for (const mode of ['wheel', 'race', 'lotto', 'slots']) {
      await p.page.evaluate(() => globalThis.__drawn.clear());
      await send([p], { t: 'roulette', ev: 'spin', mode, ms: 4000, options, winner: 'o0' });
      for (let i = 0; i < 12; i++) await p.page.clock.fastForward(5000);
      await p.page.waitForFunction(() => document.getElementById('stage').dataset.landed !== undefined);
      const texts = await p.page.evaluate(() => [...globalThis.__drawn]);
      const bare = texts.map((t) => t.replace(/^\u2068|\u2069$/g, ''));
      for (const t of bare) assert.doesNotMatch(t, /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/, `${mode}: ${JSON.stringify(t)}`);
      assert.ok(texts.includes('\u2068evil name\u2069'), `${mode}: ${JSON.stringify(texts)}`);
      // The result card's name too.
      const card = await p.page.evaluate(() => [...document.querySelectorAll('.card-name')].map((n) => n.textContent));
      assert.ok(card.includes('evil name'), `${mode}: ${JSON.stringify(card)}`);
      await runUntilIdle(p);
    }
    await close(p);
  });

  test('the demo needs no stream and plays', async () => {
    for (const extra of ['&demo=race&n=500', '&demo=vote', '&demo&view=list']) {
      const p = await openRoulette({ extra });
      await p.page.clock.runFor(1000);
      const list = extra.includes('list');
      if (list) assert.equal(await p.page.locator('#board-list .row').count() > 0, true);
      else assert.notEqual((await stageData(p)).phase, '');
      await close(p);
    }
  });
});
