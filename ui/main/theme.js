// The five looks of the page, their pickers (one in the connection tab, one behind the title bar's
// palette button) and the first-run question. The look itself lives in the style sheet, keyed by
// the root's data-theme; the swatches take their colours from there too.
import { invoke, listen } from '../lib/ipc.js';
import { byId, el, sleep } from './dom.js';
import { onPageLanguage, t } from './i18n.js';

export const THEMES = Object.freeze(['studio', 'silence', 'night', 'fog', 'amber']);
const DEFAULT_THEME = 'studio';
const FADE_MS = 350;

let current = DEFAULT_THEME;
let questionOpen = false;
const pickers = new Map(); // picker element -> its redraw
const changeListeners = new Set();

export const currentTheme = () => current;

export function onThemeApplied(listener) {
  changeListeners.add(listener);
  return () => changeListeners.delete(listener);
}

// Names the page does not offer (an extra theme of another program, a typo in the file) show as
// the default look.
export function applyTheme(name) {
  current = THEMES.includes(name) ? name : DEFAULT_THEME;
  document.documentElement.dataset.theme = current;
  for (const redraw of pickers.values()) redraw();
  for (const listener of [...changeListeners]) listener(current);
}

// Resolves to whether the first-run question is due. Without a back end the page keeps the default
// look and asks nothing.
export async function loadTheme() {
  listen('theme', (state) => {
    if (!questionOpen) applyTheme(state?.theme);
  });
  try {
    const state = await invoke('theme_state');
    applyTheme(state?.theme);
    return { due: state?.asked !== true };
  } catch {
    applyTheme(DEFAULT_THEME);
    return { due: false };
  }
}

// A failed save is not shown: the page keeps the chosen look, the shared file keeps the old one.
export function chooseTheme(name) {
  applyTheme(name);
  invoke('theme_set', { theme: current }).catch(() => {});
}

// A radio group of the five swatches; a click calls onPick (chooseTheme unless told otherwise).
export function themePicker(onPick = chooseTheme) {
  const group = el('div', { class: 'swatches', attrs: { role: 'radiogroup' } });
  for (const theme of THEMES) {
    const name = el('span', { class: 'swatch__name', data: { i18n: `theme.name.${theme}` }, text: t(`theme.name.${theme}`) });
    group.append(
      el(
        'button',
        {
          class: 'swatch',
          attrs: { type: 'button', role: 'radio' },
          data: { swatch: theme },
          on: { click: () => onPick(theme) },
        },
        [
          el('span', { class: 'swatch__sample', attrs: { 'aria-hidden': 'true' } }, [
            el('span', { class: 'swatch__letters', text: 'Аа' }),
            el('span', { class: 'swatch__dot' }),
          ]),
          name,
        ],
      ),
    );
  }
  const redraw = () => {
    for (const button of group.children) {
      const on = button.dataset.swatch === current;
      button.classList.toggle('is-on', on);
      button.setAttribute('aria-checked', String(on));
    }
  };
  pickers.set(group, redraw);
  redraw();
  return group;
}

// The palette button of the title bar opens a small panel with a picker; a click outside it or
// Escape closes it.
export function startThemeButton() {
  const button = byId('theme-btn');
  const panel = byId('theme-pop');
  if (!button || !panel) return;
  panel.append(themePicker());
  const setOpen = (open) => {
    panel.hidden = !open;
    button.setAttribute('aria-expanded', String(open));
  };
  button.addEventListener('click', () => setOpen(panel.hidden));
  document.addEventListener('mousedown', (event) => {
    if (!panel.hidden && !panel.contains(event.target) && !button.contains(event.target)) setOpen(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !panel.hidden) {
      setOpen(false);
      button.focus();
    }
  });
}

// The first-run question: a click only dresses this page (nothing is saved, and "theme" events from
// other programs do not disturb the preview); Keep saves the look shown.
export function askTheme() {
  return new Promise((resolve) => {
    questionOpen = true;
    const keep = el('button', { class: 'theme-ask__keep', attrs: { type: 'button' } });
    const renderKeep = () => {
      keep.textContent = t('theme.ask.keep', { name: t(`theme.name.${current}`) });
    };
    const stopRender = [onThemeApplied(renderKeep), onPageLanguage(renderKeep)];
    const picker = themePicker(applyTheme);
    const panel = el('div', { class: 'theme-ask', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'theme-ask-title' } }, [
      el('div', { class: 'theme-ask__card' }, [
        el('h2', { class: 'theme-ask__title', id: 'theme-ask-title', data: { i18n: 'theme.ask.title' }, text: t('theme.ask.title') }),
        el('p', { class: 'theme-ask__hint', data: { i18n: 'theme.ask.hint' }, text: t('theme.ask.hint') }),
        picker,
        keep,
      ]),
    ]);
    renderKeep();
    keep.addEventListener(
      'click',
      async () => {
        chooseTheme(current);
        questionOpen = false;
        for (const stop of stopRender) stop();
        pickers.delete(picker);
        panel.classList.add('is-leaving');
        await sleep(FADE_MS);
        panel.remove();
        resolve();
      },
      { once: true },
    );
    document.body.append(panel);
    // A streamer already typing into a field (the page is usable before the question comes) keeps
    // the focus: taking it would send the rest of the text nowhere.
    if (!document.activeElement?.matches?.('input, textarea, select, [contenteditable]')) keep.focus();
  });
}
