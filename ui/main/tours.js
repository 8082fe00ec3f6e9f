// Guided tours: a spotlight on the control that matters, an arrow to it, and a card that types out
// what it does. The progress (`tutor`) lives in the settings copy and is saved with it.
import { byId, el } from './dom.js';
import { t } from './i18n.js';
import { currentTheme } from './theme.js';

const AUTO_DELAY_MS = 700;
const TAB_SETTLE_MS = 650;
const LOOK_EVERY_MS = 120;
const LOOK_FOR_MS = 3000;
const LOOK_FOR_OPTIONAL_MS = 900;
const SCROLL_SETTLE_MS = 80;
const TYPE_MS = 33;
const TYPE_FRAME_MS = 40;
const FOLLOW_STILL_MS = 250;
const FOLLOW_SETTLE_MS = 400;
const CARD_OUT_MS = 170;
const LAYER_OUT_MS = 200;
const RESET_START_MS = 500;
const MARGIN = 14;

// A step: its text key's last part, the illustration, the target (null: a card in the middle) and
// {tab, optional}.
const s = (k, art, target, more = {}) => ({ k, art, target, ...more });
// The layout tab's keyboard, sections, inspector and tester are drawn only once a game's actions are
// there (the maker's service gives them): without them, their steps are skipped.
const gameOnly = Object.freeze({ optional: true });
export const SCRIPTS = Object.freeze([
  { id: 'general', version: 4, tab: 'live', steps: [
    s('s1', 'welcome', null), s('s2', 'donation', null), s('s3', 'tabs', '#tabs'), s('s6', 'link', '#token', { tab: 'setup' }),
    s('s7', 'donation', '.steps-how'), s('s8', 'link', '#net'), s('s9', 'game', '#game-list', { tab: 'setup' }),
    s('s10', 'game', '#game-list'), s('s11', 'key', '#akb', { tab: 'ai', ...gameOnly }), s('s12', 'filter', '#ai-sec', gameOnly),
    s('s13', 'match', '#akb', gameOnly), s('s14', 'match', '#ainsp', gameOnly), s('s15', 'key', '#afree', { optional: true }), s('s16', 'chat', '#ai-on'), s('s17', 'chat', '#ai-on'),
    s('s18', 'test', '#ai-probe-text', gameOnly), s('s21', 'voice', '#tts-on', { tab: 'voice' }), s('s22', 'power', '#power', { tab: 'live' }),
    s('s23', 'stop', '#stop'), s('s24', 'test', '#test-go'), s('s25', 'feed', '.feed-panel'), s('s26', 'help', '#help-btn'),
    s('s27', 'welcome', null),
  ] },
  { id: 'live', version: 1, tab: 'live', steps: [
    s('s1', 'power', null), s('s2', 'power', '#power'), s('s3', 'power', '#power'), s('s4', 'stop', '#stop'), s('s5', 'hotkey', '#kill-key'),
    s('s6', 'voice', '#live-voice'), s('s7', 'test', '#test-amount'), s('s8', 'test', '#test-go'), s('s9', 'feed', '.feed-panel'),
    s('s10', 'queue', '#queue', { optional: true }),
  ] },
  { id: 'setup', version: 3, tab: 'setup', steps: [
    s('s1', 'link', '#token'), s('s2', 'donation', '.steps-how'), s('s3', 'test', '#use-test'), s('s4', 'follow', '#tw-login'),
    s('s5', 'link', '.tw-own', { optional: true }), s('s6', 'game', '#game-list'), s('s7', 'queue', '#gap'), s('s8', 'hotkey', '#kill-capture'),
    s('s9', 'tray', '#to-tray'), s('s10', 'sun', '#ddc'),
  ] },
  { id: 'ai', version: 4, tab: 'ai', steps: [
    s('s1', 'key', null), s('s2', 'game', '#ai-game[data-game]', { optional: true }), s('s3', 'key', '#akb', gameOnly), s('s4', 'key', '#ai-binds', gameOnly),
    s('s5', 'filter', '#ai-sec', gameOnly), s('s6', 'match', '#akb', gameOnly), s('s7', 'match', '#ainsp', gameOnly),
    s('s8', 'donation', '#ainsp', gameOnly), s('s9', 'hold', '#ainsp', gameOnly), s('s10', 'key', '#afree', gameOnly),
    s('s11', 'rules', '#ai-view', gameOnly), s('s12', 'chat', '#ai-on'), s('s13', 'match', '#ai-conf'), s('s14', 'queue', '#ai-cd'), s('s16', 'test', '#ai-probe-text', gameOnly),
  ] },
  { id: 'roulette', version: 1, tab: 'roulette', steps: [
    s('s1', 'donation', null), s('s2', 'donation', '#rl-amount'), s('s3', 'game', '#rl-mode'), s('s4', 'link', '#rl-url'),
    s('s5', 'rules', '#rl-add'), s('s6', 'queue', '#rl-list .ro', { optional: true }), s('s7', 'test', '#rl-test'),
  ] },
  { id: 'voice', version: 2, tab: 'voice', steps: [
    s('s1', 'chat', '#tts-on'), s('s2', 'link', '#voice-install'), s('s3', 'voice', '#speakers'), s('s4', 'voice', '#device'),
    s('s5', 'test', '.say-test'), s('s6', 'mute', '#tts-talk'), s('s7', 'hotkey', '[data-hk=toggle_hotkey]'), s('s8', 'mod', '#chat-control'),
    s('s9', 'chat', '#cmds .cmd'), s('s10', 'chat', '#cmds .cmd__head'), s('s11', 'follow', '#cmds .cmd__row'),
    s('s12', 'streak', '#cmds [data-g=streak]'), s('s13', 'filter', '#max-chars'), s('s14', 'donation', '#don-min'),
    s('s15', 'follow', '#tw-login', { tab: 'setup' }),
  ] },
]);

// The illustrations are small files beside the page, one per id.
export const artSrc = (id) => `art/${id}.svg`;

// ---- Geometry ------------------------------------------------------------------------------------

// The spotlight over a target's box: 8 px larger on every side, never starting above or left of
// -4 px, never wider or taller than the window plus 8 px.
export function holeAround(box, width, height) {
  const x = Math.max(-4, box.left - 8);
  const y = Math.max(-4, box.top - 8);
  const w = Math.min(width + 8, box.width + 16);
  const h = Math.min(height + 8, box.height + 16);
  return { x, y, w, h };
}

const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi));
const overlap = (a, b) =>
  Math.max(0, Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x)) *
  Math.max(0, Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y));

// Where the card goes: {x, y, side}. Without a hole, the middle of the window; else the best of the
// four places around it, or the bottom-right corner when none fits.
export function placeCard(w, h, W, H, hole, previousSide = null) {
  const m = MARGIN;
  if (!hole) return { x: (W - w) / 2, y: (H - h) / 2, side: 'middle' };
  const midY = clamp(hole.y + hole.h / 2 - h / 2, m + 60, H - m - h);
  const midX = hole.x + hole.w / 2 - w / 2;
  const candidates = [
    { side: 'right', x: hole.x + hole.w + 56, y: midY },
    { side: 'left', x: hole.x - 56 - w, y: midY },
    { side: 'below', x: clamp(midX + 80, m, W - m - w), y: hole.y + hole.h + 56 },
    { side: 'above', x: clamp(midX - 80, m, W - m - w), y: hole.y - 56 - h },
  ];
  let best = null;
  for (const c of candidates) {
    const inside = c.x >= m - 1 && c.x + w <= W - m + 1 && c.y >= m && c.y + h <= H - m + 1;
    if (!inside) continue;
    const card = { x: c.x, y: c.y, w, h };
    const distance = Math.hypot(c.x + w / 2 - (hole.x + hole.w / 2), c.y + h / 2 - (hole.y + hole.h / 2));
    const score = 50 * overlap(card, hole) + (c.side === previousSide ? 300 : 0) + 0.2 * distance;
    if (!best || score < best.score) best = { ...c, score };
  }
  if (!best) return { x: W - w - m, y: H - h - m, side: 'corner' };
  return { x: best.x, y: best.y, side: best.side };
}

// Where a ray from a rectangle's centre toward (tx, ty) leaves it, pushed `out` px further.
function edgePoint(r, tx, ty, out) {
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  const dx = tx - cx;
  const dy = ty - cy;
  const len = Math.hypot(dx, dy) || 1;
  const scale = Math.min(dx ? r.w / 2 / Math.abs(dx) : Infinity, dy ? r.h / 2 / Math.abs(dy) : Infinity);
  return { x: cx + dx * scale + (dx / len) * out, y: cy + dy * scale + (dy / len) * out };
}

// The arrow from the card to the hole: a quadratic curve whose control point lies off the
// midpoint, perpendicular to the line, by min(70, a quarter of its length).
export function arrowCurve(card, hole) {
  const hc = { x: hole.x + hole.w / 2, y: hole.y + hole.h / 2 };
  const cc = { x: card.x + card.w / 2, y: card.y + card.h / 2 };
  const from = edgePoint(card, hc.x, hc.y, 6);
  const to = edgePoint(hole, cc.x, cc.y, 10);
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const len = Math.hypot(dx, dy) || 1;
  const bend = Math.min(70, 0.25 * len);
  const control = { x: (from.x + to.x) / 2 - (dy / len) * bend, y: (from.y + to.y) / 2 + (dx / len) * bend };
  return { from, to, control };
}

// ---- Progress ----------------------------------------------------------------------------------------

let services = null;

function progress() {
  const config = services?.cfg();
  if (!config) return { done: {}, off: false };
  const tutor = config.tutor;
  if (!tutor || typeof tutor !== 'object' || Array.isArray(tutor)) config.tutor = { done: {}, off: false };
  if (!config.tutor.done || typeof config.tutor.done !== 'object') config.tutor.done = {};
  return config.tutor;
}

const scriptOf = (id) => SCRIPTS.find((sc) => sc.id === id);
const due = (sc) => !progress().off && (Number(progress().done[sc.id]) || 0) < sc.version;

// ---- Running -------------------------------------------------------------------------------------------

let run = null; // {script, index, layer, card, ..., typing}
let autoTimer = null;

export const running = () => run !== null;
export const isAuto = () => !progress().off;

export function setAuto(on) {
  progress().off = !on;
  services?.commit();
}

export function auto(tabId) {
  if (run) return;
  clearTimeout(autoTimer);
  autoTimer = setTimeout(() => {
    if (run) return;
    const general = scriptOf('general');
    if (due(general)) {
      if (tabId === general.tab) start('general');
      return;
    }
    const own = SCRIPTS.find((sc) => sc.id !== 'general' && sc.tab === tabId && due(sc));
    if (own) start(own.id);
  }, AUTO_DELAY_MS);
}

export function replayTab() {
  const own = SCRIPTS.find((sc) => sc.id !== 'general' && sc.tab === services?.tab());
  if (own) start(own.id);
  else services?.toast?.(t('bar.no_tour'));
}

export function reset() {
  const config = services?.cfg();
  if (config) config.tutor = { done: {}, off: false };
  services?.commit();
  services?.gotoTab('live');
  setTimeout(() => start('general'), RESET_START_MS);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isShown = (node) => {
  if (!node.isConnected || node.closest('.tour')) return false;
  const box = node.getBoundingClientRect();
  return box.width > 2 && box.height > 2 && getComputedStyle(node).visibility !== 'hidden';
};

// Whether the page holds a target at all, shown or not: an optional step whose target the page has
// not drawn (the layout tab without a game's actions) will be skipped.
function inPage(selectors) {
  return [selectors].flat().some((selector) => {
    try {
      return document.querySelector(selector) !== null;
    } catch {
      return false;
    }
  });
}

// The card's count: the steps shown so far, of those shown and those still to come but the optional
// ones whose targets the page does not hold. A skipped step never counts.
function countText(current, index) {
  const steps = current.script.steps;
  const coming = steps.slice(index + 1).filter((step) => !(step.optional && step.target && !inPage(step.target))).length;
  return `${current.shownCount}/${current.shownCount + coming}`;
}

function findNow(selectors) {
  for (const selector of [selectors].flat()) {
    let found;
    try {
      found = [...document.querySelectorAll(selector)];
    } catch {
      continue;
    }
    const shown = found.find(isShown);
    if (shown) return shown;
  }
  return null;
}

async function lookFor(step, current) {
  // Once an optional target stayed away on a tab, the tab has drawn what it has: the next optional
  // ones there are looked for once (the layout tab without its games list has a dozen of them).
  const settled = step.optional && current.settledTab === services.tab();
  const limit = settled ? 0 : step.optional ? LOOK_FOR_OPTIONAL_MS : LOOK_FOR_MS;
  for (let waited = 0; ; waited += LOOK_EVERY_MS) {
    if (run !== current) return null;
    const found = findNow(step.target);
    if (found || waited >= limit) return found;
    await sleep(LOOK_EVERY_MS);
  }
}

function buildLayer(script) {
  const blocks = ['above', 'below', 'left', 'right', 'over'].map((where) =>
    el('div', { class: `tour__block tour__block--${where}`, on: { click: advance } }),
  );
  const hole = el('div', { class: 'tour__hole' });
  const ns = 'http://www.w3.org/2000/svg';
  const arrow = document.createElementNS(ns, 'svg');
  arrow.setAttribute('class', 'tour__arrow');
  const path = document.createElementNS(ns, 'path');
  arrow.append(path);
  const typed = el('span', { class: 'tour__typed' });
  const rest = el('span', { class: 'tour__rest' });
  const count = el('span', { class: 'tour__count' });
  // The picture's box has its final size before the file arrives, so the card keeps its size.
  const art = el('img', { class: 'tour__art', attrs: { alt: '', width: '120', height: '72', draggable: 'false' } });
  const next = el('button', { class: 'btn btn--accent tour__next', attrs: { type: 'button' }, on: { click: (e) => { e.stopPropagation(); advance(); } } });
  const card = el('div', { class: 'tour__card', attrs: { role: 'dialog' }, on: { click: (e) => { if (!e.target.closest('button')) advance(); } } }, [
    art,
    el('div', { class: 'tour__title', text: t(`tours.${script.id}.title`) }),
    el('p', { class: 'tour__text' }, [typed, rest]),
    el('footer', { class: 'tour__foot' }, [
      el('button', { class: 'tour__never', attrs: { type: 'button' }, text: t('tutor.never'), on: { click: (e) => { e.stopPropagation(); finish('skip_all'); } } }),
      count,
      el('button', { class: 'btn tour__skip', attrs: { type: 'button' }, text: t('tutor.skip'), on: { click: (e) => { e.stopPropagation(); finish('skip'); } } }),
      next,
    ]),
  ]);
  const layer = el('div', { class: 'tour', attrs: { 'aria-live': 'polite' } }, [hole, ...blocks, arrow, card]);
  document.body.append(layer);
  return { layer, hole, blocks, arrow, path, card, art, typed, rest, count, next };
}

function drawHole(parts, hole) {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const [above, below, left, right, over] = parts.blocks;
  parts.hole.hidden = !hole;
  parts.layer.classList.toggle('is-holeless', !hole);
  if (!hole) {
    Object.assign(above.style, { left: '0', top: '0', width: `${W}px`, height: `${H}px` });
    for (const b of [below, left, right, over]) b.style.width = '0';
    return;
  }
  Object.assign(parts.hole.style, { left: `${hole.x}px`, top: `${hole.y}px`, width: `${hole.w}px`, height: `${hole.h}px` });
  Object.assign(above.style, { left: '0', top: '0', width: `${W}px`, height: `${Math.max(0, hole.y)}px` });
  Object.assign(below.style, { left: '0', top: `${hole.y + hole.h}px`, width: `${W}px`, height: `${Math.max(0, H - hole.y - hole.h)}px` });
  Object.assign(left.style, { left: '0', top: `${hole.y}px`, width: `${Math.max(0, hole.x)}px`, height: `${hole.h}px` });
  Object.assign(right.style, { left: `${hole.x + hole.w}px`, top: `${hole.y}px`, width: `${Math.max(0, W - hole.x - hole.w)}px`, height: `${hole.h}px` });
  Object.assign(over.style, { left: `${hole.x}px`, top: `${hole.y}px`, width: `${hole.w}px`, height: `${hole.h}px` });
}

// The card's size, read once per step and per window size: reading it on every frame of a moving
// target would lay the page out again right after the hole's styles were written.
function cardSize(parts, fresh) {
  if (fresh || !parts.size) parts.size = { w: parts.card.offsetWidth, h: parts.card.offsetHeight };
  return parts.size;
}

function drawCard(parts, hole, keepSide, fresh = false) {
  const { w, h } = cardSize(parts, fresh);
  const W = window.innerWidth;
  const H = window.innerHeight;
  let spot;
  if (keepSide && run.side && hole) {
    // Following a moving target: the card keeps its side.
    const placed = placeCard(w, h, W, H, hole, null);
    spot = placed.side === run.side ? placed : placeCard(w, h, W, H, hole, run.side);
  } else {
    spot = placeCard(w, h, W, H, hole, run.side);
  }
  run.side = spot.side;
  parts.card.style.transform = `translate(${Math.round(spot.x)}px, ${Math.round(spot.y)}px)`;
  parts.arrow.style.display = hole ? '' : 'none';
  if (hole) {
    const { from, to, control } = arrowCurve({ x: spot.x, y: spot.y, w, h }, hole);
    parts.path.setAttribute('d', `M${from.x},${from.y} Q${control.x},${control.y} ${to.x},${to.y}`);
  }
}

function stepText(script, step) {
  return t(`tours.${script.id}.${step.k}`, { nav: t(`tutor.nav.${currentTheme()}`) });
}

// The hole follows its target. A still target is looked at a few times a second; one that moved (a
// scroll, a panel opening) is followed on every frame until it has been still for a moment. Asking
// for every frame all the time would keep the page drawing while the tour only waits for a click.
function follow() {
  if (!run || !run.parts) return;
  const current = run;
  current.frame = 0;
  current.look = 0;
  // A target that left the page is looked up again until it is back.
  if (run.target || run.lost) {
    if (!run.target?.isConnected || !isShown(run.target)) {
      run.target = findNow(run.step.target);
      run.lost = !run.target;
    }
    const box = run.target?.getBoundingClientRect();
    const key = box ? `${box.left},${box.top},${box.width},${box.height}` : '';
    if (key !== run.boxKey) {
      run.boxKey = key;
      run.movedAt = performance.now();
      run.hole = box ? holeAround(box, window.innerWidth, window.innerHeight) : null;
      drawHole(run.parts, run.hole);
      drawCard(run.parts, run.hole, true);
    }
  }
  if (performance.now() - (current.movedAt ?? 0) < FOLLOW_SETTLE_MS) current.frame = requestAnimationFrame(follow);
  else current.look = setTimeout(follow, FOLLOW_STILL_MS);
}

function stopFollowing(current) {
  cancelAnimationFrame(current.frame);
  clearTimeout(current.look);
  current.frame = 0;
  current.look = 0;
}

// Something may have moved the target (a scroll, a new window size): follow it frame by frame again.
function followNow() {
  if (!run || !run.parts) return;
  run.movedAt = performance.now();
  if (run.frame) return;
  stopFollowing(run);
  run.frame = requestAnimationFrame(follow);
}

async function showStep(index) {
  const current = run;
  const { script, parts } = current;
  const step = script.steps[index];
  current.index = index;
  current.step = step;
  current.target = null;
  current.lost = false;
  current.preparing = true;
  parts.card.classList.remove('is-in');
  if (step.tab && step.tab !== services.tab()) {
    current.settledTab = null;
    services.gotoTab(step.tab);
    await sleep(TAB_SETTLE_MS);
  }
  if (run !== current) return;
  let target = null;
  if (step.target) {
    target = await lookFor(step, current);
    if (run !== current) return;
    if (!target && step.optional) {
      current.settledTab = services.tab();
      return next();
    }
    if (target) {
      const box = target.getBoundingClientRect();
      if (box.top < 70 || box.bottom > window.innerHeight - 40) {
        target.scrollIntoView({ block: 'center' });
        await sleep(SCROLL_SETTLE_MS);
        if (run !== current) return;
      }
    }
  }
  current.target = target;
  current.lost = false;
  const box = target?.getBoundingClientRect();
  current.hole = box ? holeAround(box, window.innerWidth, window.innerHeight) : null;
  current.boxKey = box ? `${box.left},${box.top},${box.width},${box.height}` : '';
  const text = stepText(script, step);
  current.text = text;
  current.shown = 0;
  parts.art.src = artSrc(step.art);
  parts.typed.textContent = '';
  parts.rest.textContent = text;
  current.shownCount = (current.shownCount ?? 0) + 1;
  parts.count.textContent = countText(current, index);
  parts.next.textContent = t(index === script.steps.length - 1 ? 'tutor.done' : 'tutor.next');
  drawHole(parts, current.hole);
  drawCard(parts, current.hole, false, true);
  parts.card.classList.add('is-in');
  followNow();
  current.preparing = false;
  // One more character every 33 ms; the text on screen is refreshed every 40 ms.
  const began = performance.now();
  clearInterval(current.typing);
  current.typing = setInterval(() => {
    if (run !== current) return;
    const count = Math.min(text.length, Math.floor((performance.now() - began) / TYPE_MS));
    if (count >= text.length) return completeTyping();
    current.shown = count;
    parts.typed.textContent = text.slice(0, count);
    parts.rest.textContent = text.slice(count);
  }, TYPE_FRAME_MS);
}

function completeTyping() {
  if (!run) return;
  clearInterval(run.typing);
  run.typing = null;
  run.shown = run.text.length;
  run.parts.typed.textContent = run.text;
  run.parts.rest.textContent = '';
}

async function next() {
  const current = run;
  if (!current) return;
  if (current.index + 1 >= current.script.steps.length) return finish('done');
  await showStep(current.index + 1);
}

async function advance() {
  const current = run;
  // A step still on its way (a tab switch, the target search) takes no press.
  if (!current || current.leaving || current.preparing) return;
  if (current.typing) return completeTyping();
  current.leaving = true;
  current.parts.card.classList.remove('is-in');
  await sleep(CARD_OUT_MS);
  current.leaving = false;
  if (run === current) await next();
}

function onKey(event) {
  if (!run) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    return finish('skip');
  }
  const typing = event.target instanceof Element && event.target.closest('input, textarea, select, [role=listbox]');
  if (typing) return;
  if (event.key === 'Enter' || event.key === ' ' || event.key === 'ArrowRight') {
    event.preventDefault();
    event.stopPropagation();
    advance();
  }
}

const onResize = () => {
  if (run?.parts && run.step) drawCard(run.parts, run.hole, false, true);
  followNow();
};

export function start(id) {
  const script = scriptOf(id);
  if (!script) return;
  if (run) finish('abort');
  clearTimeout(autoTimer);
  run = { script, index: 0, side: null, parts: null };
  run.parts = buildLayer(script);
  requestAnimationFrame(() => run?.parts.layer.classList.add('is-on'));
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('resize', onResize);
  document.addEventListener('scroll', followNow, { capture: true, passive: true });
  run.frame = requestAnimationFrame(follow);
  showStep(0);
}

export function finish(outcome) {
  const current = run;
  if (!current) return;
  run = null;
  clearInterval(current.typing);
  stopFollowing(current);
  window.removeEventListener('keydown', onKey, true);
  window.removeEventListener('resize', onResize);
  document.removeEventListener('scroll', followNow, { capture: true });
  const layer = current.parts.layer;
  layer.classList.remove('is-on');
  setTimeout(() => layer.remove(), LAYER_OUT_MS);
  if (outcome === 'abort') return;
  const tutor = progress();
  const { id, version } = current.script;
  tutor.done[id] = version;
  if (outcome === 'skip_all') tutor.off = true;
  if (id === 'general' && outcome === 'done') {
    tutor.done.live = Math.max(Number(tutor.done.live) || 0, scriptOf('live').version);
  }
  services?.commit();
  if (id === 'general' && outcome === 'done') auto(services.tab());
}

export function startTours(given) {
  services = given;
  byId('tour-btn')?.addEventListener('click', replayTab);
}
