// The page side of the command channel, against a stand-in for the program's message handlers.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openPage } from './page.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// Answers as the program does: a text holding {"ok": value} or {"err": text}.
function fakeBackEnd() {
  globalThis.sent = [];
  const reply = (message) => {
    globalThis.sent.push(message);
    const args = JSON.parse(message.args);
    if (message.cmd === 'echo') return JSON.stringify({ ok: args });
    if (message.cmd === 'fails') return JSON.stringify({ err: 'It broke' });
    return JSON.stringify({ err: `Command ${message.cmd} not found` });
  };
  globalThis.windowOps = [];
  globalThis.webkit = {
    messageHandlers: {
      zt: { postMessage: async (message) => reply(message) },
      ztwin: { postMessage: async (op) => (globalThis.windowOps.push(op), '{"ok":null}') },
    },
  };
}

const html = `<!doctype html><script type="module">
  import * as ipc from './lib/ipc.js';
  globalThis.ipc = ipc;
</script>
<header data-drag-region id="bar"><span id="title">Title</span><button id="min">_</button></header>`;

async function ready(page) {
  await page.waitForFunction(() => globalThis.ipc !== undefined);
}

test('invoke resolves with the answer and rejects with the error text', async () => {
  const { page, errors } = await openPage(browser, html, fakeBackEnd);
  await ready(page);
  const results = await page.evaluate(async () => {
    const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
    return [
      await settle(ipc.invoke('echo', { text: 'héllo', n: 5 })),
      await settle(ipc.invoke('echo')),
      await settle(ipc.invoke('fails', {})),
      await settle(ipc.invoke('Kill')),
    ];
  });
  assert.deepEqual(results, [
    { ok: { text: 'héllo', n: 5 } },
    { ok: {} },
    { err: 'It broke' },
    { err: 'Command Kill not found' },
  ]);
  assert.deepEqual(await page.evaluate(() => sent.map((m) => m.args)), ['{"text":"héllo","n":5}', '{}', '{}', '{}']);
  assert.deepEqual(errors, []);
});

test('events reach every listener until it unlistens; a throwing listener harms no other', async () => {
  const { page } = await openPage(browser, html, fakeBackEnd);
  await ready(page);
  const seen = await page.evaluate(() => {
    const seen = [];
    const stop = ipc.listen('log', (p) => seen.push(['a', p]));
    ipc.listen('log', () => {
      throw new Error('listener bug');
    });
    ipc.listen('log', (p) => seen.push(['b', p.text]));
    // The program sends the payload as JSON text, never as code.
    __ztIpc.dispatch('log', '{"text":"</script><b>x</b>"}');
    stop();
    __ztIpc.dispatch('log', '{"text":"second"}');
    __ztIpc.dispatch('status', '{"state":"online"}');
    return seen;
  });
  assert.deepEqual(seen, [
    ['a', { text: '</script><b>x</b>' }],
    ['b', '</script><b>x</b>'],
    ['b', 'second'],
  ]);
});

test('the host can wait for the page to flush before a close', async () => {
  const { page } = await openPage(browser, html, fakeBackEnd);
  await ready(page);
  const order = await page.evaluate(async () => {
    const order = [];
    await __ztIpc.beforeClose();
    order.push('nothing to flush');
    ipc.onBeforeClose(
      () =>
        new Promise((resolve) =>
          setTimeout(() => {
            order.push('saved');
            resolve();
          }, 20),
        ),
    );
    await __ztIpc.beforeClose();
    order.push('closed');
    return order;
  });
  assert.deepEqual(order, ['nothing to flush', 'saved', 'closed']);
});

test('dragging a drag region moves the window, but its buttons stay buttons', async () => {
  const { page } = await openPage(browser, html, fakeBackEnd);
  await ready(page);
  await page.mouse.move(5, 5);
  await page.dispatchEvent('#title', 'mousedown', { button: 0 });
  await page.dispatchEvent('#min', 'mousedown', { button: 0 });
  await page.dispatchEvent('#title', 'mousedown', { button: 2 });
  await page.evaluate(() => ipc.appWindow.toggleMaximize());
  assert.deepEqual(await page.evaluate(() => windowOps), ['drag', 'toggle_maximize']);
});
