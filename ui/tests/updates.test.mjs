// The update strip, the check button and the two dialogs of the main page, over a scripted back end.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { framePage, launch, load, pauseClockNow, startServer } from './frame-harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A fresh page whose back end answers the update commands from `script` (plain data).
async function updatesPage(script, { fakeClock = false } = {}) {
  const { page, context, errors } = await framePage(browser);
  await page.addInitScript((s) => {
    const fake = globalThis.__fake;
    const wrap = () => {
      fake.handlers.update_state = () => structuredClone(s.start ?? { version: '0.7.2', update: { state: 'idle' } });
      fake.handlers.update_seen = () => s.seen ?? '0.7.2';
      fake.handlers.update_history = () => {
        if (s.historyFails) throw 'history down';
        return structuredClone(s.history ?? []);
      };
      fake.handlers.update_check = () => {
        const failure = s.checkFails?.shift();
        if (failure) throw failure;
        return null;
      };
      fake.handlers.update_install = () => null;
      fake.handlers.update_skip = () => null;
    };
    // The frame's own back end sets its handlers first; ours join them as the page starts.
    document.addEventListener('DOMContentLoaded', wrap, { once: true });
    queueMicrotask(wrap);
  }, script);
  if (fakeClock) await page.clock.install();
  await load(page, server);
  return { page, context, errors };
}

const send = (page, status) => page.evaluate((s) => __fake.emit('update', s), status);
const strip = (page) =>
  page.evaluate(() => ({
    shown: !document.getElementById('upd').hidden,
    text: document.getElementById('upd-text').textContent,
    open: !document.getElementById('upd-open').hidden,
    go: document.getElementById('upd-go').hidden ? null : document.getElementById('upd-go').textContent,
  }));

test('the strip shows each state, with the percentage only once some of the download is in', async () => {
  const { page, context, errors } = await updatesPage({});
  assert.equal((await strip(page)).shown, false);
  const cases = [
    [{ state: 'available', version: '0.7.3' }, { shown: true, text: 'Version 0.7.3 is out. Update when you finish streaming.', open: true, go: 'Update' }],
    [{ state: 'downloading', version: '0.7.3', progress: 0 }, { shown: true, text: 'Downloading version 0.7.3…', open: false, go: null }],
    [{ state: 'downloading', version: '0.7.3', progress: 0.5 }, { shown: true, text: 'Downloading version 0.7.3: 50%', open: false, go: null }],
    [{ state: 'error', version: '0.7.3', detail: 'no net' }, { shown: true, text: "The update didn't download: no net", open: false, go: 'Try again' }],
    [{ state: 'idle' }, { shown: false, text: "The update didn't download: no net", open: false, go: null }],
  ];
  for (const [status, view] of cases) {
    await send(page, status);
    assert.deepEqual(await strip(page), view, status.state);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('versions compare as numbers', async () => {
  const { page, context } = await updatesPage({});
  const answers = await page.evaluate(async () => {
    const { versionNewer, shortDate } = await import('/main/updates.js');
    return [versionNewer('0.10.0', '0.9.9'), versionNewer('0.9.9', '0.10.0'), versionNewer('0.7', '0.7.0'),
      versionNewer('0.7.0', '0.7'), shortDate('2025-03-07'), shortDate('2025-03')];
  });
  assert.deepEqual(answers, [true, false, false, false, '7.03.2025', '']);
  await context.close();
});

test('after an update the what-changed dialog lists the releases between, in the history order', async () => {
  const history = [
    { version: '0.7.2', date: '2025-03-07', summary: 'Big', changes: ['<b>bold</b> & "quoted"'] },
    { version: '0.7.3', date: '2025-04-01', summary: 'Not yet', changes: [] },
    { version: '0.7.1', date: '2025-02-01', summary: 'Seen', changes: [] },
    { version: '0.6.9', date: '2025-01-01', summary: 'Older', changes: [] },
  ];
  const { page, context } = await updatesPage({ seen: '0.6.9', history });
  await page.waitForSelector('#upd-dlg.is-open');
  const dialog = await page.evaluate(() => ({
    title: document.getElementById('upd-dlg-title').textContent,
    heads: [...document.querySelectorAll('#upd-dlg-list h3')].map((h) => h.textContent),
    bold: document.querySelectorAll('#upd-dlg-list b').length,
    change: document.querySelector('#upd-dlg-list li').textContent,
    buttons: [...document.querySelectorAll('#upd-dlg-actions button')].map((b) => b.textContent),
  }));
  assert.deepEqual(dialog, {
    title: 'Updated to 0.7.2: what changed',
    heads: ['0.7.2 · 7.03.2025', '0.7.1 · 1.02.2025'],
    bold: 0,
    change: '<b>bold</b> & "quoted"',
    buttons: ['Got it'],
  });
  await context.close();

  // 0.7 and 0.7.0 are one version: nothing opens.
  const same = await updatesPage({ seen: '0.7.0', start: { version: '0.7', update: { state: 'idle' } }, history });
  await same.page.waitForTimeout(300);
  assert.equal(await same.page.evaluate(() => document.getElementById('upd-dlg').hidden), true);
  await same.context.close();
});

test("what's new: a failed history shows the hint, or the release's own notes as an entry", async () => {
  const { page, context } = await updatesPage({ historyFails: true });
  await send(page, { state: 'available', version: '0.7.3', notes: '' });
  await page.click('#upd-open');
  await page.waitForSelector('#upd-dlg.is-open');
  assert.equal(await page.textContent('#upd-dlg-list'), "The list of changes didn't load.");
  await page.click('#upd-dlg-actions [data-act="later"]');
  await page.waitForSelector('#upd-dlg', { state: 'hidden' });

  await send(page, { state: 'available', version: '0.7.3', notes: 'Faster <i>start</i>\n- one\n  — two \n\n' });
  await page.click('#upd-btn');
  await page.waitForSelector('#upd-dlg.is-open');
  const entry = await page.evaluate(() => ({
    title: document.getElementById('upd-dlg-title').textContent,
    summary: document.querySelector('#upd-dlg-list p').textContent,
    changes: [...document.querySelectorAll('#upd-dlg-list li')].map((li) => li.textContent),
    italic: document.querySelectorAll('#upd-dlg-list i').length,
  }));
  assert.deepEqual(entry, { title: "What's new in 0.7.3", summary: 'Faster <i>start</i>', changes: ['one', 'two'], italic: 0 });
  // Skip: the back end is asked, a toast says so, and its "idle" hides the strip.
  await page.click('#upd-dlg-actions [data-act="skip"]');
  const skips = await page.evaluate(() => __fake.calls.filter((c) => c.name === 'update_skip').map((c) => c.args));
  assert.deepEqual(skips, [{ version: '0.7.3' }]);
  assert.equal(await page.textContent('#toast'), "Version 0.7.3 skipped. I'll offer the next one when it's out.");
  await send(page, { state: 'idle' });
  assert.equal((await strip(page)).shown, false);
  await context.close();
});

test('a check that finds nothing says so 2.5 s after the click, and a second click meanwhile does nothing', async () => {
  const { page, context } = await updatesPage({}, { fakeClock: true });
  await pauseClockNow(page);
  await page.click('#upd-btn');
  await page.click('#upd-btn');
  await page.clock.runFor(2400);
  assert.equal(await page.evaluate(() => document.getElementById('upd-btn').classList.contains('is-checking')), true);
  assert.notEqual(await page.textContent('#toast'), 'No updates, you have the latest version');
  await page.clock.runFor(200);
  assert.equal(await page.textContent('#toast'), 'No updates, you have the latest version');
  const checks = await page.evaluate(() => __fake.calls.filter((c) => c.name === 'update_check').length);
  assert.equal(checks, 1);
  await context.close();
});

test("a check that fails says the check's own error in the toast and the strip, never that there is nothing new", async () => {
  const line = 'Update check failed: host name not found (Could not resolve host: updates.example.invalid)';
  const { page, context, errors } = await updatesPage({ checkFails: [line] }, { fakeClock: true });
  await pauseClockNow(page);
  await page.click('#upd-btn');
  await page.clock.runFor(2600);
  assert.equal(await page.textContent('#toast'), line);
  assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('is-bad')), true);
  assert.deepEqual(await strip(page), { shown: true, text: line, open: false, go: 'Try again' });
  // "Try again" checks again (not an install); this time nothing is found and the strip goes.
  await page.click('#upd-go');
  await page.clock.runFor(2600);
  assert.equal(await page.textContent('#toast'), 'No updates, you have the latest version');
  assert.equal((await strip(page)).shown, false);
  const names = await page.evaluate(() => __fake.calls.filter((c) => c.name.startsWith('update_')).map((c) => c.name));
  assert.equal(names.filter((n) => n === 'update_check').length, 2);
  assert.equal(names.includes('update_install'), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the check button's tooltip follows its state after the first hover, and a dialog reopened while closing stays open", async () => {
  const { page, context, errors } = await updatesPage({}, { fakeClock: true });
  await pauseClockNow(page);
  await page.hover('#upd-btn');
  await page.clock.runFor(2100);
  assert.equal(await page.textContent('#tip'), 'Check for updates');
  await page.mouse.move(5, 400);
  await send(page, { state: 'available', version: '0.7.3' });
  assert.equal(await page.getAttribute('#upd-btn', 'title'), null, 'the system tooltip never shows');
  await page.hover('#upd-btn');
  await page.clock.runFor(2100);
  assert.equal(await page.textContent('#tip'), "Version 0.7.3 is out: what's new");
  // In another language while the pointer stays.
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('uk'));
  assert.notEqual(await page.textContent('#tip'), "Version 0.7.3 is out: what's new");
  assert.match(await page.textContent('#tip'), /0\.7\.3/);
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('en'));

  // Closed, then opened again 100 ms later: the first close's timer must not hide it.
  await page.click('#upd-open');
  await page.clock.runFor(50);
  await page.waitForSelector('#upd-dlg.is-open');
  await page.keyboard.press('Escape');
  await page.clock.runFor(100);
  await page.click('#upd-open');
  await page.clock.runFor(400);
  assert.equal(await page.evaluate(() => document.getElementById('upd-dlg').hidden), false);
  assert.equal(await page.evaluate(() => document.getElementById('upd-dlg').classList.contains('is-open')), true);
  assert.deepEqual(errors, []);
  await context.close();
});
