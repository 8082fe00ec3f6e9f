// The Twitch sign-in box of the connection tab.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { calls, defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page } = await framePage(browser));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const shown = () =>
  page.evaluate(() => {
    const visible = (id) => !document.getElementById(id).hidden;
    const text = (id) => document.getElementById(id).textContent;
    return {
      go: visible('tw-login-go'),
      code: visible('tw-code') ? text('tw-code') : null,
      cancel: visible('tw-cancel'),
      who: visible('tw-who') ? text('tw-who') : null,
      error: visible('tw-error') ? text('tw-error') : null,
    };
  });

// The box sits on the connection tab.
async function open(options) {
  await load(page, server, options);
  await page.click('#tab-setup');
}

async function pressSignIn(answer) {
  await page.evaluate((a) => {
    __fake.calls.length = 0;
    __fake.handlers.twitch_login = () => (a.fail ? Promise.reject(a.fail) : a.code);
    __fake.handlers.twitch_logout = () => null;
  }, answer);
  await page.click('#tw-login-go');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'twitch_login'));
  await page.waitForTimeout(20);
}

const device = { user_code: 'ABCD-EFGH', verification_uri: 'https://www.twitch.tv/activate', device_code: 'd', interval: 5, expires_in: 1800 };

test('the box shows the code, then whom Twitch signed in', async () => {
  await open();
  assert.deepEqual(await shown(), { go: true, code: null, cancel: false, who: null, error: null });
  assert.equal(await page.textContent('#tw-login-go'), 'Sign in with Twitch');
  await pressSignIn({ code: device });
  assert.deepEqual(await shown(), {
    go: false,
    code: 'Enter the code ABCD-EFGH at https://www.twitch.tv/activate',
    cancel: true,
    who: null,
    error: null,
  });
  await page.evaluate(() => __fake.emit('twitch-auth', '<b>streamer</b>'));
  assert.deepEqual(await shown(), { go: false, code: null, cancel: false, who: 'Signed in as <b>streamer</b>', error: null });
});

test('a failed sign-in and a refused code show their texts as text', async () => {
  await open();
  await pressSignIn({ code: device });
  await page.evaluate(() => __fake.emit('twitch-auth-error', '<img src=x onerror=alert(1)>ran out'));
  assert.deepEqual(await shown(), { go: true, code: null, cancel: false, who: null, error: '<img src=x onerror=alert(1)>ran out' });
  assert.equal(await page.$$eval('#tw-login img', (n) => n.length), 0);
  await pressSignIn({ fail: 'Twitch: invalid client' });
  assert.deepEqual(await shown(), { go: true, code: null, cancel: false, who: null, error: 'Twitch: invalid client' });
});

test('cancel gives the code up through twitch_logout without an argument', async () => {
  await open();
  await pressSignIn({ code: device });
  await page.click('#tw-cancel');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'twitch_logout'));
  assert.deepEqual((await calls(page, 'twitch_logout'))[0].args, {});
  assert.deepEqual(await shown(), { go: true, code: null, cancel: false, who: null, error: null });
  // An error for the abandoned code does not show.
  await page.evaluate(() => __fake.emit('twitch-auth-error', 'sign-in cancelled'));
  assert.equal((await shown()).error, null);
  // Nor a sign-in Twitch completed a moment before the cancel (the back end takes it back).
  await page.evaluate(() => __fake.emit('twitch-auth', 'streamer'));
  assert.deepEqual(await shown(), { go: true, code: null, cancel: false, who: null, error: null });
  // The next press signs in as before.
  await pressSignIn({ code: device });
  await page.evaluate(() => __fake.emit('twitch-auth', 'streamer'));
  assert.equal((await shown()).who, 'Signed in as streamer');
});

test('a stored sign-in shows at start', async () => {
  const state = defaultState();
  state.config.twitch_auth = { access: '', refresh: '', login: 'streamer', broadcaster_id: '4711', scopes: [], shared: true };
  await open({ state });
  assert.equal((await shown()).who, 'Signed in as streamer');
});

test('the sign-out asks where, then tells what happened', async () => {
  const state = defaultState();
  state.config.twitch_auth = { access: '', refresh: '', login: 'streamer', broadcaster_id: '4711', scopes: [], shared: true };
  await open({ state });
  await page.evaluate(() => {
    __fake.calls.length = 0;
    __fake.handlers.twitch_logout = () => null;
  });
  await page.click('#tw-logout');
  assert.equal(await page.isVisible('#tw-ask'), true);
  await page.click('#tw-out-cancel');
  assert.equal(await page.isVisible('#tw-ask'), false);
  assert.deepEqual(await calls(page, 'twitch_logout'), []);
  await page.click('#tw-logout');
  await page.click('#tw-out-here');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'twitch_logout'));
  assert.deepEqual((await calls(page, 'twitch_logout'))[0].args, { everywhere: false });
  await page.waitForSelector('text=Signed out of Twitch here');
  assert.equal((await shown()).go, true);

  // A refused sign-out shows its error.
  await open({ state });
  await page.evaluate(() => (__fake.handlers.twitch_logout = () => Promise.reject('keyring: busy')));
  await page.click('#tw-logout');
  await page.click('#tw-out-all');
  await page.waitForSelector('text=keyring: busy');
});

test('a new client id while signed in ends the sign-in without an argument', async () => {
  const state = defaultState();
  state.config.twitch_auth = { access: '', refresh: '', login: 'streamer', broadcaster_id: '4711', scopes: [], shared: true };
  await open({ state });
  await page.evaluate(() => {
    __fake.calls.length = 0;
    __fake.handlers.twitch_logout = () => null;
    __fake.handlers.save_config = () => null;
  });
  await page.fill('#tw-client-id', 'myownclientid');
  await page.press('#tw-client-id', 'Tab');
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'twitch_logout'));
  assert.deepEqual((await calls(page, 'twitch_logout'))[0].args, {});
  await page.waitForSelector('text=The client ID changed');
});

const signedInState = () => {
  const state = defaultState();
  state.config.twitch_auth = { access: '', refresh: '', login: 'streamer', broadcaster_id: '4711', scopes: [], shared: true };
  return state;
};

async function openWithAccess(info) {
  await page.addInitScript((i) => {
    globalThis.__fake ??= {};
    globalThis.__fake.handlers ??= {};
    globalThis.__fake.handlers.twitch_events_info = () => i;
  }, info);
  await open({ state: signedInState() });
  await page.waitForFunction(() => __fake.calls.some((c) => c.name === 'twitch_events_info'));
  await page.waitForTimeout(20);
}

const lacking = () => page.$$eval('#tw-lacks p', (lines) => lines.filter((p) => p.offsetParent !== null).map((p) => p.textContent));

test('a sign-in Twitch no longer renews shows as expired with the button to sign in again', async () => {
  // Known at start...
  await openWithAccess({ login: 'streamer', bits_ok: true, subs_ok: true, points_ok: true, expired: true });
  let box = await shown();
  assert.equal(box.who, 'The Twitch sign-in of streamer has expired: Twitch no longer renews it');
  assert.equal(box.go, true);
  assert.equal(await page.textContent('#tw-login-go'), 'Sign in again');
  assert.deepEqual(await lacking(), []);
  // ...and as it happens.
  await openWithAccess({ login: 'streamer', bits_ok: true, subs_ok: true, points_ok: true, expired: false });
  assert.deepEqual(await shown(), { go: false, code: null, cancel: false, who: 'Signed in as streamer', error: null });
  await page.evaluate(() => __fake.emit('twitch-auth-expired', 'streamer'));
  box = await shown();
  assert.equal(box.who, 'The Twitch sign-in of streamer has expired: Twitch no longer renews it');
  assert.equal(box.go, true);
  // A new sign-in is a live one again.
  await pressSignIn({ code: device });
  await page.evaluate(() => {
    __fake.handlers.twitch_events_info = () => ({ login: 'streamer', bits_ok: true, subs_ok: true, points_ok: true, expired: false });
    __fake.emit('twitch-auth', 'streamer');
  });
  assert.equal((await shown()).who, 'Signed in as streamer');
  assert.equal(await page.textContent('#tw-login-go'), 'Sign in with Twitch');
});

test('a sign-in without some access says which and what does not arrive', async () => {
  await openWithAccess({ login: 'streamer', bits_ok: false, subs_ok: true, points_ok: false, expired: false });
  assert.equal((await shown()).who, 'Signed in as streamer');
  const lines = await lacking();
  assert.equal(lines.length, 2);
  assert.match(lines[0], /no access to channel points: rewards, redemptions and Twitch events/);
  assert.match(lines[1], /no access to bits: cheers do not arrive/);
  await openWithAccess({ login: 'streamer', bits_ok: true, subs_ok: true, points_ok: true, expired: false });
  assert.deepEqual(await lacking(), []);
});
