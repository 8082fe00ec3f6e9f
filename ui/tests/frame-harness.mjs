// Shared set-up of the main page's tests: ui/ served from a loopback server (with fake-ipc.js in
// place of lib/ipc.js, and the built-in pages' security policy), Debian's chromium driven by
// playwright-core, and a scripted back end inside the page.
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, '..');
export const repoDir = path.resolve(uiDir, '..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webm': 'video/webm',
};

// The policy the program serves its built-in pages with.
const CSP =
  "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; " +
  "img-src 'self' tiller://media data: blob:; media-src 'self' tiller://media blob:; " +
  "connect-src 'self' tiller://ipc; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// `overrides`: path -> text served instead of the file (a test's own catalogue).
// `hold(path)`: answers for that path wait until the returned function is called.
export async function startServer() {
  const overrides = new Map();
  const held = new Map();
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const name = decodeURIComponent(url.pathname);
    await held.get(name)?.promise;
    const headers = (type) => ({ 'Content-Type': type, 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' });
    if (name === '/favicon.ico') {
      response.writeHead(204);
      response.end();
      return;
    }
    try {
      let body;
      if (overrides.has(name)) body = overrides.get(name);
      else {
        const file = name === '/lib/ipc.js' ? path.join(here, 'fake-ipc.js') : path.join(uiDir, name);
        if (!file.startsWith(uiDir + path.sep)) throw new Error('outside ui/');
        body = await readFile(file);
      }
      response.writeHead(200, headers(TYPES[path.extname(name)] ?? 'application/octet-stream'));
      response.end(body);
    } catch {
      response.writeHead(404, headers('text/plain'));
      response.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/main/index.html`,
    overrides,
    hold(name) {
      let release;
      const promise = new Promise((resolve) => (release = resolve));
      held.set(name, { promise });
      return () => {
        held.delete(name);
        release();
      };
    },
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

export function launch() {
  // Playwright gives every launch a fresh profile folder of its own.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// The scripted back end, run in the page before its scripts, set up from the page address's
// "case" parameter (plain data):
//   lang {lang, asked, system}, or null: lang_state fails;   theme {theme, asked}, or null;
//   state: get_state's answer;   saveDelayMs: how long save_config takes to answer.
// __fake.saveError / __fake.langSetError make the next answers fail with that text.
function backEnd() {
  const options = JSON.parse(new URLSearchParams(location.search).get('case') ?? 'null');
  if (!options) return;
  const themes = ['studio', 'silence', 'night', 'fog', 'amber'];
  const fake = (globalThis.__fake ??= {});
  const { lang, theme } = options;
  const langState = () => ({ lang: lang.lang, asked: lang.asked, system: lang.system });
  const themeState = () => ({ theme: theme.theme, themes, asked: theme.asked });
  fake.saveError = null;
  fake.langSetError = null;
  fake.handlers = {
    get_state: () => structuredClone(options.state),
    save_config: () =>
      new Promise((resolve, reject) => {
        const error = fake.saveError;
        setTimeout(() => (error ? reject(error) : resolve(null)), options.saveDelayMs ?? 0);
      }),
  };
  if (lang) {
    fake.handlers.lang_state = langState;
    fake.handlers.lang_set = ({ lang: code }) => {
      if (fake.langSetError) throw fake.langSetError;
      Object.assign(lang, { lang: code, asked: true });
      return langState();
    };
  }
  if (theme) {
    fake.handlers.theme_state = themeState;
    fake.handlers.theme_set = ({ theme: name }) => {
      Object.assign(theme, { theme: name, asked: true });
      return themeState();
    };
  }
}

export const defaultState = () => ({
  config: {
    paused: false,
    token: 'widget-token',
    tts: { muted: false, commands: [] },
    streaks: {},
    ai: { custom: [], games: {} },
    // Tours off: a tour's layer over the page would catch the clicks of every other test.
    tutor: { done: {}, off: true },
  },
  status: { state: 'idle', detail: '' },
  twitch: { state: 'idle', detail: '' },
  log: [],
});

// One page for many cases: each load() starts the frame afresh with its own back end.
export async function framePage(browser, { locale = 'en-GB' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 780 }, locale });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.addInitScript(backEnd);
  return { page, context, errors };
}

export async function load(page, server, options = {}) {
  const settings = {
    lang: { lang: 'en', asked: true, system: 'en' },
    theme: { theme: 'studio', asked: true },
    state: defaultState(),
    ...options,
  };
  await page.goto(`${server.url}?case=${encodeURIComponent(JSON.stringify(settings))}`);
  if (options.waitReady !== false) await page.waitForSelector('html.is-ready', { state: 'attached' });
}

// The commands the page sent, by name.
export const calls = (page, name) => page.evaluate((n) => __fake.calls.filter((c) => c.name === n), name);

// Stops an installed fake clock where it is, so that only runFor moves it from here. The page's clock
// still runs with real time until then, and on a busy machine it can pass the chosen moment before
// the pause arrives: then the moment is chosen again.
export async function pauseClockNow(page) {
  for (let attempt = 0; ; attempt++) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 20);
      return;
    } catch (error) {
      if (attempt >= 50 || !String(error).includes('to the past')) throw error;
    }
  }
}
