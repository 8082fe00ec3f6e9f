// The six tabs: switching, the sliding pill under the current one, and the hooks that run when a
// tab is shown.
import { byId } from './dom.js';
import { paneShown } from './panes.js';

export const TABS = Object.freeze(['live', 'ai', 'roulette', 'voice', 'music', 'setup']);
const SCROLL_DELAY_MS = 350;

let current = 'live';
const shownListeners = new Set();

export const tab = () => current;

export function onTabShown(listener) {
  shownListeners.add(listener);
  return () => shownListeners.delete(listener);
}

const tabButton = (id) => document.querySelector(`.tab[data-tab-id="${id}"]`);

// The pill takes the current tab's box; the style sheet decides which of x or y it moves along.
export function placePill() {
  const pill = document.querySelector('.tabs__pill');
  const button = tabButton(current);
  if (!pill || !button) return;
  pill.style.setProperty('--pill-x', `${button.offsetLeft - 5}px`);
  pill.style.setProperty('--pill-y', `${button.offsetTop - 5}px`);
  pill.style.setProperty('--pill-w', `${button.offsetWidth}px`);
  pill.style.setProperty('--pill-h', `${button.offsetHeight}px`);
}

function show(id) {
  if (!TABS.includes(id) || id === current) return false;
  const fromLeft = TABS.indexOf(id) < TABS.indexOf(current);
  current = id;
  document.documentElement.dataset.tab = id;
  for (const button of document.querySelectorAll('.tab')) {
    const on = button.dataset.tabId === id;
    button.classList.toggle('is-on', on);
    button.setAttribute('aria-selected', String(on));
    button.tabIndex = on ? 0 : -1;
  }
  for (const pane of document.querySelectorAll('.pane')) {
    const on = pane.dataset.pane === id;
    pane.classList.toggle('is-on', on);
    pane.hidden = !on;
    pane.classList.remove('is-from-left', 'is-from-right');
    if (on) pane.classList.add(fromLeft ? 'is-from-left' : 'is-from-right');
  }
  placePill();
  paneShown(id);
  for (const listener of [...shownListeners]) listener(id);
  return true;
}

// Switches as a click on the tab would; with an element id, that element is then scrolled to the
// middle of the view once the pane has slid in.
export function gotoTab(id, elementId) {
  show(id);
  if (elementId) {
    setTimeout(() => byId(elementId)?.scrollIntoView({ behavior: 'smooth', block: 'center' }), SCROLL_DELAY_MS);
  }
}

// ---- Fitting the title bar ---------------------------------------------------------------------

const FIT_LEVELS = 5;
const FIT_GAP = 6; // px kept free between neighbours

// The boxes of the bar that must not touch, each with its group: the brand, the tabs, the buttons
// on the right. Neighbours of one group may touch; groups keep a gap between them.
function barBoxes() {
  const groups = [
    ['brand', [document.querySelector('.brand')]],
    ['tabs', [...document.querySelectorAll('.tab')]],
    ['right', [...document.querySelectorAll('.bar__right > *:not(.window-btns), .window-btns > *')]],
  ];
  const boxes = [];
  for (const [group, nodes] of groups) {
    for (const node of nodes) {
      if (!node || node.getClientRects().length === 0) continue;
      const box = node.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) boxes.push({ group, box });
    }
  }
  // Where the strip is drawn as a pill around the tabs, its edges lie beyond the first and last
  // tab by its padding: those edges must keep the gap too.
  const strip = byId('tabs');
  const tabs = boxes.filter((b) => b.group === 'tabs');
  if (strip && tabs.length) {
    const style = getComputedStyle(strip);
    const before = parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth) || 0;
    const after = parseFloat(style.paddingRight) + parseFloat(style.borderRightWidth) || 0;
    const first = tabs.reduce((a, b) => (b.box.left < a.box.left ? b : a));
    const last = tabs.reduce((a, b) => (b.box.right > a.box.right ? b : a));
    const grown = (box, left, right) => ({ left: box.left - left, right: box.right + right, top: box.top, bottom: box.bottom });
    first.box = grown(first.box, before, 0);
    last.box = grown(last.box, 0, after);
  }
  return boxes;
}

function barFits() {
  const boxes = barBoxes();
  const width = document.documentElement.clientWidth;
  for (const { box } of boxes) if (box.left < -0.5 || box.right > width + 0.5) return false;
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i].box;
      const b = boxes[j].box;
      const gap = boxes[i].group === boxes[j].group ? 0 : FIT_GAP;
      const apartX = a.right + gap <= b.left + 0.5 || b.right + gap <= a.left + 0.5;
      const apartY = a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
      if (!apartX && !apartY) return false;
    }
  }
  // A label cut short fits no better than one running over.
  for (const button of document.querySelectorAll('.tab')) {
    if (button.scrollWidth > button.clientWidth + 1) return false;
  }
  return true;
}

let fitFrame = 0;

// Takes the fullest look of the bar that fits the window.
export function fitBar() {
  const root = document.documentElement;
  const classes = Array.from({ length: FIT_LEVELS }, (_, i) => `bar-fit-${i + 1}`);
  root.classList.remove(...classes);
  for (let level = 1; level <= FIT_LEVELS && !barFits(); level++) root.classList.add(classes[level - 1]);
  placePill();
}

export function scheduleFit() {
  if (fitFrame) return;
  fitFrame = requestAnimationFrame(() => {
    fitFrame = 0;
    fitBar();
  });
}

export function startTabs() {
  for (const button of document.querySelectorAll('.tab')) {
    button.addEventListener('click', () => show(button.dataset.tabId));
  }
  const strip = byId('tabs');
  // The pill and the bar's fitting follow every change of the strip's size: window resizes, a new
  // language's labels, a font that arrived late, a theme that moves the tabs to the side.
  const observer = new ResizeObserver(() => {
    placePill();
    scheduleFit();
  });
  if (strip) observer.observe(strip);
  for (const button of document.querySelectorAll('.tab')) observer.observe(button);
  window.addEventListener('resize', () => {
    placePill();
    scheduleFit();
  });
  // Fonts arriving late change every label's width.
  document.fonts?.addEventListener?.('loadingdone', scheduleFit);
}
