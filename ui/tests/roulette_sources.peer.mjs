// Two OBS sources on the program's own roulette page: opens the address given twice in chromium,
// prints READY once both have their event stream's first message, then LANDED <first> <second> with
// the winner each page landed on. Started by the program's own tests.
import { launch } from './frame-harness.mjs';

const address = process.argv[2];
const browser = await launch();
const errors = [];
const open = async () => {
  const context = await browser.newContext({ viewport: { width: 960, height: 540 } });
  // Chromium asks for a site icon, which the page server (rightly) refuses without the key.
  await context.route('**/favicon.ico', (route) => route.fulfill({ status: 204 }));
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.addInitScript(() => {
    localStorage.setItem('roulette-muted', '1');
    const Native = EventSource;
    globalThis.__received = 0;
    globalThis.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', () => globalThis.__received++);
      }
    };
  });
  await page.goto(address);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1' && globalThis.__received > 0, null, { timeout: 120_000 });
  return page;
};
try {
  const pages = [await open(), await open()];
  console.log('READY');
  const landed = await Promise.all(
    pages.map(async (page) => {
      await page.waitForFunction(() => document.getElementById('stage')?.dataset.landed, null, { timeout: 180_000 });
      return page.evaluate(() => document.getElementById('stage').dataset.landed);
    }),
  );
  console.log(`LANDED ${landed.join(' ')}`);
  if (errors.length) console.log(`ERRORS ${JSON.stringify(errors)}`);
} catch (error) {
  console.log(`FAILED ${String(error).split('\n')[0]}`);
} finally {
  await browser.close();
}
