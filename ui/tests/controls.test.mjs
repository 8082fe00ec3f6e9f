// The controls a streamer runs the program with: the live tab's donations switch, stop and queue
// line, and the connection tab's queue, hotkey, tray and monitor panels.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { calls, defaultState, framePage, launch, load, pauseClockNow, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;
let errors;

const config = () => ({
  ...defaultState().config,
  gap_ms: 400,
  max_queue: 30,
  game_wait_s: 20,
  kill_hotkey: 'Ctrl+Shift+End',
  close_to_tray: true,
  tts: { muted: false, commands: [], toggle_hotkey: 'Ctrl+Shift+Home', skip_hotkey: '' },
});

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page, errors } = await framePage(browser));
  await page.addInitScript(() => {
    globalThis.__fake ??= {};
    globalThis.__counts = { actions: 0, voice: 0 };
  });
  await load(page, server, { state: { ...defaultState(), config: config() } });
  await page.evaluate(() => {
    __fake.handlers.counts = () => globalThis.__counts;
  });
});

beforeEach(async () => {
  await page.evaluate(async (fresh) => {
    const { setConfig } = await import('/main/settings.js');
    setConfig(fresh);
    __fake.calls.length = 0;
    __fake.handlers.kill = () => null;
    __fake.handlers.counts = () => globalThis.__counts;
    __fake.handlers.ddc_monitors = () => 0;
    globalThis.__counts = { actions: 0, voice: 0 };
    // Every pane shows the fresh copy.
    __fake.emit('config', {});
  }, config());
  errors.length = 0;
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// The copy as the next save sends it, without waiting out the save delay.
const saved = () =>
  page.evaluate(async () => {
    const { flush } = await import('/main/settings.js');
    await flush();
    const saves = __fake.calls.filter((c) => c.name === 'save_config');
    return saves.length ? saves[saves.length - 1].args.config : null;
  });

const text = (selector) => page.$eval(selector, (n) => n.textContent);
const gotoTab = (id) => page.click(`#tab-${id}`);

test('the donations switch flips paused and saves it; a paused copy from the back end shows at once', async () => {
  await gotoTab('live');
  assert.equal(await page.getAttribute('#power', 'aria-pressed'), 'true');
  assert.match(await text('#power'), /Donations press keys/);

  await page.click('#power');
  assert.equal(await page.getAttribute('#power', 'aria-pressed'), 'false');
  assert.match(await text('#power'), /Donations paused/);
  assert.equal((await saved()).paused, true);

  // The tray switched them back on meanwhile.
  await page.evaluate(() => __fake.emit('config', { paused: false }));
  assert.equal(await page.getAttribute('#power', 'aria-pressed'), 'true');
});

test('stop everything calls kill, shows donations paused, and a refusal is a bad toast', async () => {
  await page.click('#stop');
  await page.waitForFunction(() => document.getElementById('power').dataset.state === 'off');
  assert.equal((await calls(page, 'kill')).length, 1);
  assert.equal(await text('#kill-key'), 'Hotkey: Ctrl + Shift + End');

  await page.evaluate(() => (__fake.handlers.kill = () => Promise.reject('the effects engine is not running')));
  await page.click('#stop');
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.equal(await text('#toast'), 'the effects engine is not running');
});

test('the queue line counts actions and phrases with plural forms, in each language', async () => {
  const cases = [
    ['en', { actions: 0, voice: 0 }, 'Nothing waiting'],
    ['en', { actions: 1, voice: 0 }, '1 action waiting'],
    ['en', { actions: 3, voice: 1 }, '3 actions waiting · 1 phrase to read'],
    ['ru', { actions: 2, voice: 5 }, 'ждут 2 действия · 5 фраз на озвучку'],
    ['ru', { actions: 21, voice: 0 }, 'ждёт 21 действие'],
    ['uk', { actions: 0, voice: 3 }, '3 фрази на озвучення'],
  ];
  for (const [lang, counts, expected] of cases) {
    await page.evaluate(async ([code, value]) => {
      globalThis.__counts = value;
      await (await import('/main/i18n.js')).switchPageLanguage(code);
      await (await import('/main/live.js')).refreshQueue();
    }, [lang, counts]);
    assert.equal(await text('#queue'), expected, `${lang} ${JSON.stringify(counts)}`);
  }
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('en'));
});

test('the queue is asked for only while the live tab is shown in the focused window', async () => {
  const asks = () => calls(page, 'counts').then((list) => list.length);
  await gotoTab('setup');
  await page.evaluate(() => (__fake.calls.length = 0));
  await page.waitForTimeout(2300);
  assert.equal(await asks(), 0, 'asked on another tab');

  await gotoTab('live');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'counts'));
  // The window loses the focus: no more asking.
  await page.evaluate(() => {
    Object.defineProperty(document, 'hasFocus', { value: () => false, configurable: true });
    window.dispatchEvent(new Event('blur'));
    __fake.calls.length = 0;
  });
  await page.waitForTimeout(2300);
  assert.equal(await asks(), 0, 'asked while the window was in the background');
  await page.evaluate(() => {
    delete document.hasFocus;
    window.dispatchEvent(new Event('focus'));
  });
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'counts'));

  // A burst of feed lines asks once at a time, not once a line; the last answer is what shows.
  await page.evaluate(() => {
    __fake.calls.length = 0;
    let answer = 0;
    __fake.handlers.counts = () => new Promise((resolve) => setTimeout(() => resolve({ actions: ++answer, voice: 0 }), 30));
    for (let i = 0; i < 100; i++) __fake.emit('log', { ts: Date.now(), kind: 'info', text: `line ${i}` });
  });
  await page.waitForTimeout(400);
  const asked = await asks();
  assert.ok(asked >= 2 && asked <= 4, `asked ${asked} times for 100 lines`);
  assert.equal(await page.getAttribute('#queue', 'data-actions'), String(asked));
});

test('queue and safety take whole numbers in range and leave the setting alone otherwise', async () => {
  await gotoTab('setup');
  const cases = [
    ['#gap-ms', 'gap_ms', '250', 250],
    ['#gap-ms', 'gap_ms', '0', 0],
    ['#gap-ms', 'gap_ms', '60001', 400],
    ['#gap-ms', 'gap_ms', '-1', 400],
    ['#gap-ms', 'gap_ms', '1.5', 400],
    ['#gap-ms', 'gap_ms', '', 400],
    ['#max-queue', 'max_queue', '0', 30],
    ['#max-queue', 'max_queue', '5', 5],
    ['#max-queue', 'max_queue', '1e3', 30],
    ['#game-wait', 'game_wait_s', '45', 45],
  ];
  for (const [selector, key, typed, kept] of cases) {
    await page.evaluate(async (fresh) => (await import('/main/settings.js')).setConfig(fresh), config());
    await page.fill(selector, typed);
    const invalid = (await page.getAttribute(selector, 'aria-invalid')) === 'true';
    const copy = await page.evaluate(async (k) => (await import('/main/settings.js')).cfg()[k], key);
    assert.equal(copy, kept, `${selector} ${JSON.stringify(typed)}`);
    assert.equal(invalid, kept === config()[key] && typed !== String(kept), `${selector} ${JSON.stringify(typed)} marking`);
  }
  // Leaving a field shows the value that is kept.
  await page.fill('#gap-ms', 'abc');
  await page.click('#pane-setup .panel__title');
  assert.equal(await page.inputValue('#gap-ms'), '400');
});

test('a hotkey is taken from the keyboard: combinations, a bare letter refused, Escape and Backspace', async () => {
  await gotoTab('setup');
  assert.equal(await text('#kill-capture'), 'Ctrl + Shift + End');
  const capture = async (selector, press) => {
    await page.click(selector);
    assert.equal(await text(selector), 'Press the keys…');
    await page.keyboard.press(press);
  };
  const cases = [
    ['Control+Alt+KeyK', 'Ctrl+Alt+K'],
    ['Control+Shift+Digit7', 'Ctrl+Shift+7'],
    ['F9', 'F9'],
    ['Shift+Numpad4', 'Shift+Numpad4'],
    ['Control+PageDown', 'Ctrl+PageDown'],
  ];
  for (const [press, stored] of cases) {
    await capture('#kill-capture', press);
    assert.equal((await saved()).kill_hotkey, stored, press);
    assert.equal(await text('#kill-key'), `Hotkey: ${stored.split('+').join(' + ')}`);
  }

  // A letter alone is refused and the button still listens; Escape then gives up.
  await capture('#kill-capture', 'KeyQ');
  assert.match(await text('.hk-panel .panel__note'), /Add Ctrl, Alt or Shift/);
  assert.equal(await text('#kill-capture'), 'Press the keys…');
  await page.keyboard.press('Escape');
  assert.equal(await text('#kill-capture'), 'Ctrl + PageDown');

  // Backspace alone removes the hotkey; the voice hotkeys are kept in their own section.
  await capture('#voice-toggle-capture', 'Backspace');
  const copy = await saved();
  assert.equal(copy.tts.toggle_hotkey, '');
  assert.equal(copy.kill_hotkey, 'Ctrl+PageDown');
  assert.equal(await text('#voice-toggle-capture'), 'not set');
  assert.equal(await page.getAttribute('#voice-toggle-capture', 'data-hk'), null);
});

test('the tray switch flips close_to_tray; a copy without it reads as on', async () => {
  await gotoTab('setup');
  assert.equal(await page.getAttribute('#to-tray', 'aria-checked'), 'true');
  await page.click('#to-tray');
  assert.equal(await page.getAttribute('#to-tray', 'aria-checked'), 'false');
  assert.equal((await saved()).close_to_tray, false);
});

test('find monitors tells how many answer, none, or the error as text', async () => {
  await gotoTab('setup');
  const cases = [
    [() => 2, '2 monitors can change their brightness'],
    [() => 0, 'No monitor answers over DDC/CI'],
    [() => Promise.reject('<b>ddc</b> failed'), '<b>ddc</b> failed'],
  ];
  for (const [handler, expected] of cases) {
    await page.evaluate((source) => (__fake.handlers.ddc_monitors = eval(source)), handler.toString());
    await page.click('#ddc');
    await page.waitForFunction((want) => document.getElementById('ddc-result').textContent === want, expected);
    assert.equal(await page.locator('#ddc-result b').count(), 0);
  }
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('uk'));
  assert.equal(await text('#ddc-result'), '<b>ddc</b> failed');
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('en'));
});

test('the steps to the widget link sit in the DonationAlerts panel', async () => {
  await gotoTab('setup');
  const steps = await page.$$eval('#da-panel .steps-how li', (items) => items.map((i) => i.textContent));
  assert.equal(steps.length, 3);
  assert.ok(steps.every((s) => s.length > 10));
  assert.deepEqual(errors, []);
});

test('the sparks fly when the page first shows and when the streamer comes back after a long while, never on a touch in use, a few steps a second, by transform and opacity alone, and stay away with reduced motion', async () => {
  // A page of its own with a clock the test moves.
  const { page: sky, context } = await framePage(browser);
  await sky.clock.install();
  // Whether the sparks set off when the page first showed, however slow the machine.
  await sky.addInitScript(() => {
    globalThis.__stirredAtShow = false;
    new MutationObserver(() => {
      if (document.documentElement?.classList.contains('is-stirred')) globalThis.__stirredAtShow = true;
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['class'] });
  });
  await load(sky, server, { state: { ...defaultState(), config: config() } });
  // Only runFor moves the time from here, so a slow machine cannot add steps of its own.
  await pauseClockNow(sky);
  const { AWAY_MS, STILL_AFTER_MS } = await sky.evaluate(() => import('/main/embers.js').then((m) => ({ ...m })));
  const blur = (away) =>
    sky.evaluate((value) => {
      Object.defineProperty(document, 'hasFocus', { value: () => !value, configurable: true });
      window.dispatchEvent(new Event(value ? 'blur' : 'focus'));
      if (!value) delete document.hasFocus;
    }, away);
  const touch = () => sky.mouse.move(300 + Math.random() * 50, 300);
  // What changes on one spark over `ms` of the page's clock: how many steps, which properties.
  const watch = async (ms) => {
    await sky.evaluate(() => {
      const ember = document.querySelector('.ember');
      globalThis.__watch = { before: ember.style.transform, writes: 0, props: new Set() };
      globalThis.__seen = new MutationObserver(() => {
        __watch.writes += 1; // one batch per step (its transform and opacity)
        for (const name of Array.from(ember.style)) __watch.props.add(name);
      });
      __seen.observe(ember, { attributes: true, attributeFilter: ['style'] });
    });
    await sky.clock.runFor(ms);
    return sky.evaluate(() => {
      __seen.disconnect();
      const ember = document.querySelector('.ember');
      const style = getComputedStyle(ember);
      return {
        moved: ember.style.transform !== __watch.before,
        writes: __watch.writes,
        props: [...__watch.props].filter((n) => !n.startsWith('--')).sort(),
        animations: ember.getAnimations().length,
        shadow: style.boxShadow,
        filter: style.filter,
        count: document.querySelectorAll('.ember').length,
      };
    });
  };

  assert.equal(await sky.evaluate(() => __stirredAtShow), true, 'the first show sets them going');
  await sky.clock.runFor(STILL_AFTER_MS + 200);
  assert.equal((await watch(1000)).writes, 0, 'they stop where they are');

  // The streamer works in the window: the pointer moves, keys and the wheel, and nothing flies.
  for (let i = 0; i < 10; i++) {
    await touch();
    await sky.keyboard.press('Shift');
    assert.equal((await watch(3000)).writes, 0, 'a touch in use does not set them going');
  }
  // Away from the window (or untouched) for long enough: the return sets them going once.
  await blur(true);
  await sky.clock.runFor(AWAY_MS);
  await touch();
  assert.equal((await watch(400)).writes, 0, 'a pointer over the unfocused window does not set them going');
  await sky.clock.runFor(AWAY_MS);
  await blur(false);
  const back = await watch(1000);
  assert.equal(back.count, 24);
  assert.equal(back.moved, true, 'the focus comes back after a long while: they fly');
  assert.ok(back.writes >= 6 && back.writes <= 9, `steps in a second: ${back.writes}`);
  assert.deepEqual(back.props, ['opacity', 'transform']);
  assert.deepEqual([back.animations, back.shadow, back.filter], [0, 'none', 'none']);
  await touch();
  await sky.clock.runFor(STILL_AFTER_MS);
  assert.equal((await watch(1000)).writes, 0, 'a touch during the flight does not make it longer');
  await sky.clock.runFor(AWAY_MS);
  await touch();
  assert.equal((await watch(1000)).moved, true, 'the first touch after a long while untouched: they fly');

  await sky.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await sky.evaluate(() => getComputedStyle(document.getElementById('embers')).display), 'none');
  await context.close();
});
