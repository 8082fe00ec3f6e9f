// Donations in the main page: the live tab's test form and the DonationAlerts panel of the
// connection tab.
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
  await load(page, server, { state: { ...defaultState(), config: { ...defaultState().config, use_test_alerts: true } } });
});

// Each test scripts test_amount and reconnect for itself; the calls start afresh.
beforeEach(async () => {
  await page.evaluate(() => {
    __fake.calls.length = 0;
    __fake.handlers.reconnect = () => null;
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// The settings as the next save sends them, without waiting out the save delay.
const saved = () =>
  page.evaluate(async () => {
    const { flush } = await import('/main/settings.js');
    await flush();
    const saves = __fake.calls.filter((c) => c.name === 'save_config');
    return saves.length ? saves[saves.length - 1].args.config : null;
  });

const reply = () =>
  page.$eval('#test-reply', (n) => ({ text: n.textContent, tone: n.dataset.tone ?? '' }));

async function fakeDonation(amount, text = '') {
  await page.fill('#test-amount', amount);
  await page.fill('#test-text', text);
  await page.click('#test-go');
}

test('the test form and the voice panel sit above the feed and the DonationAlerts panel opens the connection tab', async () => {
  const order = await page.evaluate(() => ({
    live: [...document.querySelectorAll('#pane-live > .panel')].map((p) => p.classList[1]),
    setup: [...document.querySelectorAll('#pane-setup > *')].map((p) => p.classList[1] ?? p.classList[0]),
  }));
  assert.deepEqual(order.live.slice(-2), ['test-panel', 'feed-panel']);
  assert.equal(order.setup[0], 'da-panel');
  assert.ok(order.live.includes('live-voice'));
  assert.equal(await page.textContent('#test-go'), 'Fake a donation');
});

test('an amount that is not above zero shows the notice and fires nothing', async () => {
  await page.evaluate(() => (__fake.handlers.test_amount = () => 'fired'));
  for (const amount of ['', '0', '-5', '-0.01', '1e999']) {
    await page.evaluate(() => (document.getElementById('test-reply').textContent = ''));
    await fakeDonation(amount, 'jump');
    assert.deepEqual(await reply(), { text: 'Enter an amount above zero', tone: 'note' }, `amount ${JSON.stringify(amount)}`);
  }
  // A letter typed into the number field leaves it without a value.
  await page.fill('#test-amount', '');
  await page.focus('#test-amount');
  await page.keyboard.type('abc');
  await page.click('#test-go');
  assert.equal((await reply()).text, 'Enter an amount above zero');
  assert.deepEqual(await calls(page, 'test_amount'), []);
});

test('a valid amount fires test_amount with a number and the text, and the reply shows under the form', async () => {
  await page.evaluate(() => {
    __fake.handlers.test_amount = ({ amount, text }) => `Fired for ${amount}: ${text}`;
  });
  await fakeDonation('12.5', ' jump twice ');
  await page.waitForFunction(() => document.getElementById('test-reply').textContent !== '');
  assert.deepEqual(
    (await calls(page, 'test_amount')).map((c) => c.args),
    [{ amount: 12.5, text: ' jump twice ' }],
  );
  assert.deepEqual(await reply(), { text: 'Fired for 12.5:  jump twice ', tone: '' });

  // Enter in the form fires too; an empty text goes as an empty string.
  await page.fill('#test-amount', '300');
  await page.fill('#test-text', '');
  await page.press('#test-amount', 'Enter');
  await page.waitForFunction(() => document.getElementById('test-reply').textContent.startsWith('Fired for 300'));
  assert.deepEqual((await calls(page, 'test_amount'))[1].args, { amount: 300, text: '' });
});

test('replies and errors from the back end stay text; an error also shows as a bad toast', async () => {
  const attack = '<img src=x onerror="window.__pwned=1">';
  await page.evaluate((text) => (__fake.handlers.test_amount = () => text), attack);
  await fakeDonation('5');
  await page.waitForFunction((text) => document.getElementById('test-reply').textContent === text, attack);
  assert.equal(await page.locator('#test-reply img').count(), 0);

  await page.evaluate((text) => (__fake.handlers.test_amount = () => Promise.reject(`refused: ${text}`)), attack);
  await fakeDonation('5');
  await page.waitForFunction(() => document.getElementById('test-reply').dataset.tone === 'bad');
  assert.deepEqual(await reply(), { text: `refused: ${attack}`, tone: 'bad' });
  assert.equal(await page.textContent('#toast'), `refused: ${attack}`);
  assert.ok(await page.$eval('#toast', (n) => n.classList.contains('is-bad') && !n.hidden));
  assert.equal(await page.locator('#test-reply img, #toast img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('the notice follows the page language, a reply from the back end does not change', async () => {
  await fakeDonation('0');
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('ru'));
  assert.equal((await reply()).text, 'Введите сумму больше нуля');
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('en'));
  assert.equal((await reply()).text, 'Enter an amount above zero');

  await page.evaluate(() => (__fake.handlers.test_amount = () => 'Test: 7 · fires in 3 s'));
  await fakeDonation('7');
  await page.waitForFunction(() => document.getElementById('test-reply').textContent.startsWith('Test: 7'));
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('ru'));
  assert.equal((await reply()).text, 'Test: 7 · fires in 3 s');
  await page.evaluate(async () => (await import('/main/i18n.js')).switchPageLanguage('en'));
});

test('the token kept from what is pasted into the field, saved with the settings', async () => {
  await page.click('#tab-setup');
  const cases = [
    ['  https://www.donationalerts.com/widget/alerts?group_id=1&token=AbC123&x=1  ', 'AbC123'],
    ['https://www.donationalerts.com/widget/alerts?token=AbC123', 'AbC123'],
    ['  bareToken42\n', 'bareToken42'],
    ['token=abc#frag', 'abc'],
    ['token=abc def', 'abc'],
    ['token=abc\tdef', 'abc'],
    ['token=', ''],
    ['no parameter here', 'no parameter here'],
    ['   ', ''],
  ];
  for (const [pasted, token] of cases) {
    await page.fill('#token', pasted);
    const config = await saved();
    assert.equal(config?.token, token, JSON.stringify(pasted));
    // Only the token changes: the rest of the copy goes back as it was.
    assert.equal(config.use_test_alerts, true);
  }
  // Leaving the field shows the token that was kept.
  await page.fill('#token', 'x?token=Kept9&y=2');
  await page.press('#token', 'Tab');
  assert.equal(await page.inputValue('#token'), 'Kept9');
  assert.equal((await saved()).token, 'Kept9');
});

test('the token field is masked until the eye shows it, and hides it again', async () => {
  const state = () =>
    page.evaluate(() => {
      const eye = document.getElementById('token-eye');
      return [document.getElementById('token').type, eye.getAttribute('aria-pressed'), eye.getAttribute('aria-label')];
    });
  assert.deepEqual(await state(), ['password', 'false', 'Show']);
  await page.click('#token-eye');
  assert.deepEqual(await state(), ['text', 'true', 'Hide']);
  await page.click('#token-eye');
  assert.deepEqual(await state(), ['password', 'false', 'Show']);
});

test('Reconnect calls reconnect with no arguments; a failure is a bad toast', async () => {
  await page.click('#reconnect');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'reconnect'));
  assert.deepEqual((await calls(page, 'reconnect')).map((c) => c.args), [{}]);

  await page.evaluate(() => (__fake.handlers.reconnect = () => Promise.reject('<b>no network</b>')));
  await page.click('#reconnect');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '<b>no network</b>');
  assert.ok(await page.$eval('#toast', (n) => n.classList.contains('is-bad')));
});

test('the test-alerts switch shows use_test_alerts and saves each flip', async () => {
  const checked = () => page.getAttribute('#use-test', 'aria-checked');
  assert.equal(await checked(), 'true');
  await page.click('#use-test');
  assert.equal(await checked(), 'false');
  assert.equal((await saved()).use_test_alerts, false);
  await page.click('#use-test');
  assert.equal(await checked(), 'true');
  assert.equal((await saved()).use_test_alerts, true);
  assert.deepEqual(errors, []);
});
