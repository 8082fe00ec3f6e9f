// Screenshots of the main page's panes in every theme, for a person to look at (not a test):
//   node ui/tests/shots.mjs <out folder> [width] [height] [lang] [tab,...]
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { defaultState, framePage, launch, load, startServer } from './frame-harness.mjs';

const [out = 'shots', width = '900', height = '620', lang = 'en', tabs = 'live,ai,voice,music,setup,roulette'] = process.argv.slice(2);
const THEMES = ['studio', 'silence', 'night', 'fog', 'amber'];
await mkdir(out, { recursive: true });
const server = await startServer();
const browser = await launch();
try {
  for (const theme of THEMES) {
    const { page, context } = await framePage(browser);
    await page.setViewportSize({ width: Number(width), height: Number(height) });
    await page.addInitScript(() => {
      const fake = globalThis.__fake;
      const add = () => {
        fake.handlers.ai_games = () => ({ games: [], context: null, problem: 'no ZAV account is signed in on this computer' });
        fake.handlers.tts_info = () => ({ devices: [] });
      };
      document.addEventListener('DOMContentLoaded', add, { once: true });
      queueMicrotask(add);
    });
    const state = defaultState();
    state.config.game = 'dota2';
    state.config.tts.commands = [{ id: 't1', enabled: true, trigger: '!tts', reward: '', speaker: '', who: { subscribers: true, vip: true }, cooldown_s: 30 }];
    await load(page, server, { lang: { lang, asked: true, system: lang }, theme: { theme, asked: true }, state });
    for (const tab of tabs.split(',')) {
      await page.evaluate(async (id) => (await import('/main/tabs.js')).gotoTab(id), tab);
      await page.waitForTimeout(700);
      await page.screenshot({ path: path.join(out, `${tab}-${theme}-${lang}-${width}x${height}.png`) });
      // The lower half of a long pane too.
      const more = await page.evaluate((id) => {
        const pane = document.getElementById(`pane-${id}`);
        const box = pane.getBoundingClientRect();
        if (box.bottom <= innerHeight + 40) return false;
        const middle = { voice: '#cmds .cmd', music: '.music-who' }[id];
        (middle ? pane.querySelector(middle) : null)?.scrollIntoView({ block: 'center' }) ?? pane.lastElementChild?.scrollIntoView({ block: 'end' });
        return true;
      }, tab);
      if (more) {
        await page.waitForTimeout(200);
        await page.screenshot({ path: path.join(out, `${tab}-${theme}-${lang}-${width}x${height}-end.png`) });
      }
    }
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
