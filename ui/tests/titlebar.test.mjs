// The title bar at every allowed window size: in each language and theme nothing of it overlaps,
// runs out of the window or is squeezed below its size.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { framePage, launch, load, startServer } from './frame-harness.mjs';

const LANGS = ['ru', 'uk', 'en'];
const THEMES = ['studio', 'silence', 'night', 'fog', 'amber'];
const WIDTHS = [900, 1024, 1180, 1600];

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

// What a streamer would call broken, read off the boxes the page shows.
function faults() {
  const shown = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
  const parts = [
    ...document.querySelectorAll('.brand, .tab, #theme-btn, #tour-btn, #help-btn, #net, .win-btn'),
  ].filter(shown);
  const box = (node) => node.getBoundingClientRect();
  const name = (node) => node.id || node.className;
  const found = [];
  const width = document.documentElement.clientWidth;
  for (const node of parts) {
    const b = box(node);
    if (b.left < 0 || b.right > width + 0.5) found.push(`${name(node)} leaves the window`);
  }
  for (let i = 0; i < parts.length; i++) {
    for (let j = i + 1; j < parts.length; j++) {
      const a = box(parts[i]);
      const b = box(parts[j]);
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 0.5 && h > 0.5) found.push(`${name(parts[i])} overlaps ${name(parts[j])}`);
    }
  }
  for (const id of ['theme-btn', 'tour-btn', 'help-btn']) {
    const b = box(document.getElementById(id));
    if (b.width < 31.5 || b.height < 31.5) found.push(`${id} squeezed to ${b.width}×${b.height}`);
  }
  for (const tab of document.querySelectorAll('.tab')) {
    if (tab.scrollWidth > tab.clientWidth + 1) found.push(`${tab.id} label cut`);
  }
  // Every tab is shown inside the strip, and the strip inside the bar (studio, night, amber) or in
  // the rail left of the panes, below the brand and above the window's bottom (silence, fog).
  const inside = (a, b) =>
    a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  const strip = box(document.querySelector('.tabs'));
  for (const tab of document.querySelectorAll('.tab')) {
    if (!shown(tab) || !inside(box(tab), strip)) found.push(`${tab.id} not inside the tab strip`);
  }
  const rail = ['silence', 'fog'].includes(document.documentElement.dataset.theme);
  const room = rail
    ? {
        left: 0,
        right: box(document.querySelector('.panes')).left,
        top: box(document.querySelector('.brand')).bottom,
        bottom: document.documentElement.clientHeight,
      }
    : box(document.querySelector('.bar'));
  if (!inside(strip, room)) found.push(`the tab strip is not inside the ${rail ? 'rail' : 'bar'}`);
  // The strip's own edge (a pill in night and studio) keeps clear of the buttons beside it.
  for (const node of parts) {
    if (node.classList.contains('tab')) continue;
    const b = box(node);
    const w = Math.min(strip.right, b.right) - Math.max(strip.left, b.left);
    const h = Math.min(strip.bottom, b.bottom) - Math.max(strip.top, b.top);
    if (w > -2 && h > 0.5) found.push(`the tab strip touches ${name(node)}`);
  }
  return found;
}

test('the title bar fits at every size in the three languages and five themes', async () => {
  const { page, errors } = await framePage(browser);
  const shots = path.join(os.tmpdir(), 'zt-page-screens');
  await mkdir(shots, { recursive: true });
  for (const lang of LANGS) {
    for (const theme of THEMES) {
      await page.setViewportSize({ width: WIDTHS[0], height: 620 });
      await load(page, server, { lang: { lang, asked: true, system: lang }, theme: { theme, asked: true } });
      await page.evaluate(() => document.fonts.ready);
      for (const width of WIDTHS) {
        await page.setViewportSize({ width, height: 620 });
        // Two frames: the resize, then the fitting it schedules.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.deepEqual(await page.evaluate(faults), [], `${lang} ${theme} at ${width}×620`);
        // The rail themes keep their tabs on the left: their shot is the whole window.
        const height = ['silence', 'fog'].includes(theme) ? 620 : 80;
        if (width === 900) await page.screenshot({ path: path.join(shots, `bar-${lang}-${theme}.png`), clip: { x: 0, y: 0, width, height } });
      }
    }
  }
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a strip whose pill reaches past its tabs (wider letters than here) keeps clear of the palette button", async () => {
  const { page } = await framePage(browser);
  await page.setViewportSize({ width: 900, height: 620 });
  await load(page, server, { lang: { lang: 'en', asked: true, system: 'en' }, theme: { theme: 'night', asked: true } });
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => document.querySelector('.tabs').style.setProperty('padding-right', '42px', 'important'));
  await page.evaluate(async () => (await import('/main/tabs.js')).fitBar());
  assert.deepEqual(await page.evaluate(faults), []);
  await page.close();
});

test('a wide window keeps the full bar: tab icons, the chip label and the brand word', async () => {
  const { page } = await framePage(browser);
  await page.setViewportSize({ width: 1600, height: 780 });
  await load(page, server, { lang: { lang: 'uk', asked: true, system: 'uk' }, theme: { theme: 'studio', asked: true } });
  const full = await page.evaluate(() => ({
    fit: [...document.documentElement.classList].filter((c) => c.startsWith('bar-fit')),
    chip: getComputedStyle(document.querySelector('.net__label')).display,
  }));
  assert.deepEqual(full, { fit: [], chip: 'block' });
  await page.context().close();
});

test('at 900×620 the connection chip keeps its words and the brand its name, in every language and theme', async () => {
  const { page, errors } = await framePage(browser);
  await page.setViewportSize({ width: 900, height: 620 });
  const readable = () =>
    page.evaluate(() => {
      const seen = (node) => node.getClientRects().length > 0 && node.getBoundingClientRect().width > 4;
      const label = document.querySelector('.net__label');
      return {
        chip: seen(label) && label.scrollWidth <= label.clientWidth + 1 ? label.textContent : '',
        brand: seen(document.querySelector('.brand__name')) ? document.querySelector('.brand__name').textContent : '',
      };
    });
  for (const lang of LANGS) {
    for (const theme of THEMES) {
      await load(page, server, { lang: { lang, asked: true, system: lang }, theme: { theme, asked: true } });
      await page.evaluate(() => document.fonts.ready);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const got = await readable();
      assert.notEqual(got.chip, '', `${lang} ${theme}: the chip's words`);
      // The icon rail theme never shows the brand's word, at any size.
      if (theme !== 'fog') assert.equal(got.brand, 'Tiller', `${lang} ${theme}: the brand`);
      assert.deepEqual(await page.evaluate(faults), [], `${lang} ${theme}`);
    }
  }
  assert.deepEqual(errors, []);
  await page.context().close();
});
