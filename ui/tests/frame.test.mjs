// The main page's frame: saving the settings copy, the "config" merge, the feed, the connection
// chip, the tabs, and text from the back end staying text.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { calls, defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;
let errors;

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page, errors } = await framePage(browser));
  // One start of the page for the whole file; each test resets what it relies on.
  await load(page, server, {
    state: {
      ...defaultState(),
      status: { state: 'online', detail: '' },
      log: [
        { ts: Date.UTC(2024, 0, 2, 10, 0, 0), kind: 'donation', text: 'first' },
        { ts: Date.UTC(2024, 0, 2, 10, 0, 5), kind: 'twitch', text: 'second' },
      ],
    },
    saveDelayMs: 40,
  });
});

beforeEach(async () => {
  await page.evaluate(async (config) => {
    const { setConfig } = await import('/main/settings.js');
    setConfig(config);
    __fake.calls.length = 0;
    __fake.windowOps.length = 0;
    __fake.saveError = null;
  }, defaultState().config);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// The rows as the streamer sees them, top to bottom.
const rows = () =>
  page.$$eval('.feed-row', (list) =>
    list
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
      .map((row) => ({
        time: row.querySelector('.feed-row__time').textContent,
        kind: row.querySelector('.feed-row__kind').textContent,
        text: row.querySelector('.feed-row__text').textContent,
        dataKind: row.dataset.kind,
        i18n: row.querySelector('.feed-row__kind').dataset.i18n ?? null,
      })),
  );

test('the feed starts with the log of get_state, newest on top, and keeps the newest 200 lines', async () => {
  const start = await rows();
  assert.deepEqual(
    start.map(({ kind, text }) => [kind, text]),
    [
      ['twitch', 'second'],
      ['donation', 'first'],
    ],
  );
  assert.match(start[0].time, /^\d\d:\d\d:\d\d$/);
  assert.equal(await page.locator('.feed__empty').isHidden(), true);

  await page.evaluate(() => {
    for (let i = 0; i < 250; i++) __fake.emit('log', { ts: Date.now(), kind: 'info', text: `line ${i}` });
  });
  const after = await rows();
  assert.equal(after.length, 200);
  assert.equal(after[0].text, 'line 249');
  assert.equal(after[199].text, 'line 50');
  assert.equal(after[0].kind, 'info');

  // A full feed makes no rows, drops none and moves none in the document: its 200 take the new lines
  // in turn where they stand, each with its own kind's label (a labelled kind after an unlabelled
  // one, and back).
  const churn = await page.evaluate(() => {
    const before = new Set(document.querySelectorAll('.feed-row'));
    let made = 0;
    const seen = new MutationObserver((records) => {
      for (const r of records) made += r.addedNodes.length + r.removedNodes.length;
    });
    seen.observe(document.getElementById('feed-list'), { childList: true });
    for (let i = 0; i < 500; i++) __fake.emit('log', { ts: Date.now(), kind: i % 2 ? 'donation' : 'river', text: `more ${i}` });
    return new Promise((resolve) =>
      setTimeout(() => {
        seen.disconnect();
        const now = [...document.querySelectorAll('.feed-row')];
        resolve({ made, same: now.every((n) => before.has(n)), count: now.length });
      }),
    );
  });
  assert.deepEqual(churn, { made: 0, same: true, count: 200 });
  const last = await rows();
  assert.deepEqual([last[0].kind, last[0].text, last[1].kind, last[1].text], ['donation', 'more 499', 'river', 'more 498']);
  assert.deepEqual(
    last.slice(0, 2).map((r) => [r.dataKind, r.i18n]),
    [['donation', 'live.kind.donation'], ['river', null]],
  );

  await page.click('#feed-clear');
  assert.equal(await page.locator('.feed-row').count(), 0);
  assert.equal(await page.locator('.feed__empty').isVisible(), true);
});

test('each new top row slides in, by the one animation of the feed moved to it', async () => {
  // Lines a second for hours: an animation of its own per line would make that many.
  const seen = await page.evaluate(() => {
    for (let i = 0; i < 300; i++) __fake.emit('log', { ts: Date.now(), kind: 'info', text: `slide ${i}` });
    const running = document.getAnimations();
    return {
      count: running.length,
      onTop: running[0]?.effect.target === document.querySelector('.feed-row--top'),
      state: running[0]?.playState,
      opacity: Number(getComputedStyle(document.querySelector('.feed-row--top')).opacity),
    };
  });
  assert.equal(seen.count, 1);
  assert.equal(seen.onTop, true);
  assert.equal(seen.state, 'running');
  assert.ok(seen.opacity < 0.5, `the top row starts faded, opacity ${seen.opacity}`);
});

test('hours of feed lines and status changes leave the heap, the nodes and the listeners where a full feed put them', async () => {
  // A donation a second and five chat lines read aloud for hours: whatever a line or a status keeps
  // (a listener, a closure, a detached row) shows here as the count times its size.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const pump = (from, count) =>
    page.evaluate(
      ([start, n]) => {
        for (let i = start; i < start + n; i++) {
          __fake.emit('log', { ts: Date.now(), kind: i % 5 ? 'tts' : 'donation', text: `Viewer${i % 37}: line ${i}` });
          if (i % 50 === 0) __fake.emit('status', { state: i % 100 ? 'online' : 'connecting', detail: `try ${i}` });
        }
        __fake.calls.length = 0;
      },
      [from, count],
    );
  const measure = async () => {
    for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
    return { heap: m.JSHeapUsedSize, nodes: m.Nodes, listeners: m.JSEventListeners };
  };
  await pump(0, 2000);
  const full = await measure();
  for (let from = 2000; from < 22000; from += 2000) await pump(from, 2000);
  const later = await measure();
  await cdp.detach();
  // The later tests start from the page's first status.
  await page.evaluate(() => __fake.emit('status', { state: 'online', detail: '' }));
  assert.equal(later.nodes, full.nodes);
  assert.equal(later.listeners, full.listeners);
  assert.ok(later.heap - full.heap < 512 * 1024, `20000 lines grew the heap by ${later.heap - full.heap} bytes`);
});

test('six edits 100 ms apart make one save, 350 ms after the last, carrying every edit', async () => {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  for (let i = 1; i <= 6; i++) {
    await page.evaluate(async (n) => {
      const { cfg, commit } = await import('/main/settings.js');
      cfg().edits = [...(cfg().edits ?? []), n];
      commit();
    }, i);
    if (i < 6) await page.clock.runFor(100);
  }
  await page.clock.runFor(349);
  assert.equal((await calls(page, 'save_config')).length, 0);
  await page.clock.runFor(1);
  const saves = await calls(page, 'save_config');
  assert.equal(saves.length, 1);
  assert.deepEqual(saves[0].args.config.edits, [1, 2, 3, 4, 5, 6]);
  assert.equal(saves[0].args.config.token, 'widget-token');
  await page.clock.resume();
});

test('closing sends a pending save at once and closes only after its answer', async () => {
  const order = await page.evaluate(async () => {
    const { cfg, commit } = await import('/main/settings.js');
    const order = [];
    const save = __fake.handlers.save_config;
    __fake.handlers.save_config = async (args) => {
      order.push('save sent');
      await save(args);
      order.push('save answered');
    };
    const record = __fake.windowOps.push.bind(__fake.windowOps);
    __fake.windowOps.push = (entry) => (order.push(entry.op), record(entry));

    document.getElementById('w-min').click();
    document.getElementById('w-max').click();
    // Wait on what happened, not on a guess of how long it takes on a busy machine.
    const closes = () => order.filter((o) => o === 'close').length;
    const until = async (done) => {
      for (let i = 0; i < 200 && !done(); i++) await new Promise((r) => setTimeout(r, 10));
    };
    // Nothing pending: the close button closes straight away.
    document.getElementById('w-close').click();
    await until(() => closes() === 1);

    cfg().paused = true;
    commit();
    document.getElementById('w-close').click();
    await until(() => closes() === 2);

    // The host's own request before it destroys the window flushes the same way.
    cfg().paused = false;
    commit();
    await __fake.beforeClose();
    order.push('host may close');
    __fake.handlers.save_config = save;
    delete __fake.windowOps.push;
    return order;
  });
  assert.deepEqual(order, [
    'minimize',
    'toggle_maximize',
    'close',
    'save sent',
    'save answered',
    'close',
    'save sent',
    'save answered',
    'host may close',
  ]);
  const saves = await calls(page, 'save_config');
  assert.deepEqual(
    saves.map((s) => s.args.config.paused),
    [true, false],
  );
  // Well within the 350 ms the save would otherwise have waited.
  const closeAt = await page.evaluate(() => __fake.windowOps.filter((o) => o.op === 'close')[1].at);
  assert.ok(saves[0].at < closeAt);
});

test('a failed save shows its error as a bad toast, as text, and the edit goes out with the next save', async () => {
  const attack = '<img src=x onerror="window.__pwned=1">';
  await page.evaluate(async (text) => {
    const { cfg, commit, flush } = await import('/main/settings.js');
    __fake.saveError = text;
    cfg().paused = true;
    commit();
    await flush();
  }, attack);
  const toast = page.locator('#toast');
  assert.equal(await toast.textContent(), `Not saved: ${attack}`);
  assert.ok(await toast.evaluate((n) => n.classList.contains('is-bad') && !n.hidden));
  assert.equal(await page.locator('#toast img').count(), 0);

  await page.evaluate(async () => {
    const { cfg, commit, flush } = await import('/main/settings.js');
    __fake.saveError = null;
    cfg().tts.muted = true;
    commit();
    await flush();
  });
  const saves = await calls(page, 'save_config');
  assert.equal(saves.length, 2);
  assert.equal(saves[1].args.config.paused, true);
  assert.equal(saves[1].args.config.tts.muted, true);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('a "config" event takes over only what the back end changes itself', async () => {
  const saved = await page.evaluate(async () => {
    const { cfg, commit, flush } = await import('/main/settings.js');
    const config = cfg();
    config.tts.commands = [
      { id: 'c1', reward: { id: '', title: 'Say it' } },
      { id: 'c2', reward: { id: 'keep', title: 'Other' } },
    ];
    config.ai.custom = [{ id: 'jump', reward: { id: '' } }];
    config.ai.games = { dota2: [{ id: 'jump', reward: { id: '' } }] };
    // An edit of the user's that has not been saved yet.
    config.tts.volume = 0.3;

    __fake.emit('config', {
      paused: true,
      tts: {
        muted: true,
        volume: 0.9,
        commands: [
          { id: 'c1', reward: { id: 'r-c1', title: 'Say it' } },
          { id: 'gone', reward: { id: 'r-gone', title: '' } },
        ],
      },
      streaks: { alice: 3 },
      ai: {
        custom: [{ id: 'jump', reward: { id: 'r-custom' }, key: 'KeyX' }],
        games: { dota2: [{ id: 'jump', reward: { id: 'r-dota' } }], cs2: [{ id: 'jump', reward: { id: 'r-cs2' } }] },
      },
      token: '',
      kill_hotkey: 'F12',
    });
    commit();
    await flush();
    return __fake.calls.filter((c) => c.name === 'save_config').at(-1).args.config;
  });
  assert.deepEqual(saved, {
    paused: true,
    token: 'widget-token',
    tts: {
      muted: true,
      commands: [
        { id: 'c1', reward: { id: 'r-c1', title: 'Say it' } },
        { id: 'c2', reward: { id: 'keep', title: 'Other' } },
      ],
      volume: 0.3,
    },
    streaks: { alice: 3 },
    ai: { custom: [{ id: 'jump', reward: { id: 'r-custom' } }], games: { dota2: [{ id: 'jump', reward: { id: 'r-dota' } }] } },
    tutor: { done: {}, off: true },
  });
});

test('log lines show their text as text', async () => {
  const attack = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  await page.evaluate((text) => __fake.emit('log', { ts: Date.now(), kind: '<i>error</i>', text }), attack);
  const [top] = await rows();
  assert.equal(top.text, attack);
  assert.equal(top.kind, '<i>error</i>');
  assert.equal(await page.locator('.feed-row img, .feed-row b, .feed-row i').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('the connection chip: label and tone by state, anything else is idle; the detail is the tooltip', async () => {
  const cases = [
    [{ state: 'connecting', detail: '' }, 'Connecting…', 'wait', 'Connecting…'],
    [{ state: 'online', detail: 'as streamer' }, 'Connected', 'ok', 'as streamer'],
    [{ state: 'retry', detail: 'Retrying in 4 s' }, 'No connection', 'bad', 'Retrying in 4 s'],
    [{ state: 'error', detail: 'The token was refused' }, 'No link', 'idle', 'The token was refused'],
    [{ state: 'login', detail: '' }, 'No link', 'idle', 'No link'],
    [{ detail: 'no state at all' }, 'No link', 'idle', 'no state at all'],
    [{ state: 'idle', detail: '' }, 'No link', 'idle', 'No link'],
  ];
  const chip = () =>
    page.$eval('#net', (n) => [n.querySelector('.net__label').textContent, n.dataset.tone, n.title]);
  assert.deepEqual(await chip(), ['Connected', 'ok', 'Connected']);
  for (const [status, label, tone, title] of cases) {
    await page.evaluate((s) => __fake.emit('status', s), status);
    assert.deepEqual(await chip(), [label, tone, title], JSON.stringify(status));
  }
});

test('every part registered for a tab is called when it shows, not only the last one', async () => {
  const seen = await page.evaluate(async () => {
    const { registerPane } = await import('/main/panes.js');
    const seen = [];
    registerPane('music', { show: () => seen.push('player') });
    registerPane('music', { build: () => seen.push('never built twice') });
    registerPane('music', { show: () => seen.push('requests') });
    document.getElementById('tab-music').click();
    return seen;
  });
  assert.deepEqual(seen, ['player', 'requests']);
});

test('a click on a tab shows its pane and moves the pill under it', async () => {
  await page.click('#tab-voice');
  const state = await page.evaluate(() => ({
    tab: document.documentElement.dataset.tab,
    shown: [...document.querySelectorAll('.pane')].filter((p) => !p.hidden).map((p) => p.id),
    on: [...document.querySelectorAll('.tab.is-on')].map((b) => b.id),
  }));
  assert.deepEqual(state, { tab: 'voice', shown: ['pane-voice'], on: ['tab-voice'] });
  // The pill slides; once it settles it covers the tab exactly.
  await page.waitForFunction(() => {
    const pill = document.querySelector('.tabs__pill').getBoundingClientRect();
    const tab = document.getElementById('tab-voice').getBoundingClientRect();
    return ['left', 'top', 'width', 'height'].every((k) => Math.abs(pill[k] - tab[k]) < 0.5);
  });
  assert.deepEqual(errors, []);
});
