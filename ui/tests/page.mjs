// Shared set-up of the page tests: Debian's chromium, headless, driven by playwright-core, with the
// built-in files served from ui/ under a stand-in origin so that ES modules load as they do in the
// program.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const origin = 'http://tiller.test';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };

export async function launch() {
  // No sandbox: CI runs the tests as root, where chromium's sandbox refuses to start.
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
}

// A page with `html` as its document; `initScript` runs before any of the page's own scripts (where a
// test puts its stand-in for the program).
export async function openPage(browser, html, initScript) {
  // One context for every page of a test file: a new one costs seconds, a new page in it less.
  const context = browser.contexts()[0] ?? (await browser.newContext());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (initScript) await page.addInitScript(initScript);
  await page.route(`${origin}/**`, async (route) => {
    const rel = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    if (rel === 'test.html') return route.fulfill({ contentType: 'text/html', body: html });
    try {
      const body = await readFile(path.join(uiDir, rel));
      return route.fulfill({ contentType: types[path.extname(rel)] ?? 'application/octet-stream', body });
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
  });
  await page.goto(`${origin}/test.html`);
  return { page, errors };
}
