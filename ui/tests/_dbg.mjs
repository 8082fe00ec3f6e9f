import { framePage, launch, load, startServer } from './frame-harness.mjs';
const server = await startServer();
const browser = await launch();
const { page } = await framePage(browser);
await page.setViewportSize({ width: 900, height: 620 });
for (const theme of ['studio','silence']) {
await load(page, server, { lang: { lang: 'en', asked: true, system: 'en' }, theme: { theme, asked: true } });
console.log(await page.evaluate(() => {
  document.documentElement.classList.remove('bar-fit-1','bar-fit-2','bar-fit-3','bar-fit-4');
  const nodes = [document.querySelector('.brand'), ...document.querySelectorAll('.tab'), ...document.querySelectorAll('.bar__right > *:not(.window-btns)'), ...document.querySelectorAll('.window-btns > *')];
  const out = [];
  const boxes = nodes.filter((n) => n.getClientRects().length).map((n) => [n.id || n.className, n.getBoundingClientRect()]);
  for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
    const [na, a] = boxes[i], [nb, b] = boxes[j];
    const apartX = a.right + 6 <= b.left + 0.5 || b.right + 6 <= a.left + 0.5;
    const apartY = a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
    if (!apartX && !apartY) out.push(`${na} ${a.left}-${a.right} / ${nb} ${b.left}-${b.right}`);
  }
  for (const b of document.querySelectorAll('.tab')) if (b.scrollWidth > b.clientWidth + 1) out.push('scroll ' + b.id + ' ' + b.scrollWidth + ' ' + b.clientWidth);
  return out.join('\n');
}));
}
await browser.close(); await server.close();
