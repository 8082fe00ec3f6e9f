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

export function startTabs() {
  for (const button of document.querySelectorAll('.tab')) {
    button.addEventListener('click', () => show(button.dataset.tabId));
  }
  const strip = byId('tabs');
  // The pill follows every change of the strip's size: window resizes, a new language's labels, a
  // theme that moves the tabs to the side.
  const observer = new ResizeObserver(placePill);
  if (strip) observer.observe(strip);
  for (const button of document.querySelectorAll('.tab')) observer.observe(button);
  window.addEventListener('resize', placePill);
}
