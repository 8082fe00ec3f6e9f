// Tooltips of the page's buttons: after 2 s over a button, a small card with what it does. The
// system's own tooltip never shows: a button's title moves into its tooltip data when the pointer
// comes, and the text comes from the page catalogues.
import { el } from './dom.js';
import { t } from './i18n.js';

export const TIP_DELAY_MS = 2000;
const GAP = 8; // px between the button and the card, and kept inside the window

// Buttons whose id names their tooltip (tips.id.<id with "_">). The update strip's "now" button is
// its `upd-go`.
const TIP_IDS = new Set([
  'power', 'stop', 'test-go', 'feed-clear', 'tour-btn', 'help-open', 'upd-go', 'token-eye', 'reconnect',
  'use-test', 'kill-capture', 'to-tray', 'tutor-auto', 'tutor-reset', 'ddc', 'ai-on', 'ai-binds',
  'ai-probe-go', 'tts-on', 'tts-talk', 'tts-skip', 'tts-clear', 'say-go', 'say-name', 'skip-links',
  'chat-control', 'cmd-add', 'w-min', 'w-max', 'w-close', 'rl-on', 'rl-test', 'rl-reset', 'rl-copy',
]);
const ID_KEYS = { 'upd-go': 'upd_now' };
const ACTIONS = new Set([
  'toggle', 'move', 'unbind', 'up', 'down', 'add', 'run', 'remove', 'capture', 'mod', 'preset', 'pos', 'pick',
  'to-end', 'color', 'button', 'group', 'speaker', 'learn', 'unreward', 'cancel', 'go-twitch',
  'enabled', 'del', 'trigger', 'mode', 'rmode', 'login', 'logout', 'refresh',
]);
const SECTIONS = new Set(['all', 'skills', 'items', 'control', 'other']);
const underscored = (text) => String(text).replaceAll('-', '_');

// The catalogue key (and its parameters) of an action button's tooltip.
function actionTip(button, action) {
  const inVoice = Boolean(button.closest('#pane-voice'));
  switch (action) {
    case 'enabled':
      return ['tips.act.' + (inVoice ? 'enabled_voice' : 'enabled_key')];
    case 'del':
      return ['tips.act.' + (inVoice ? 'del_voice' : 'del_step')];
    case 'trigger':
      return ['tips.act.' + (button.dataset.trigger === 'points' ? 'trigger_points' : 'trigger_donation')];
    case 'mode': {
      const mode = ['exact', 'range', 'min'].includes(button.dataset.mode) ? button.dataset.mode : 'exact';
      return [`tips.act.mode.${mode}`];
    }
    case 'rmode':
      return ['tips.act.' + (button.dataset.rmode === 'count' ? 'rmode_count' : 'rmode_time')];
    case 'login':
      return ['tips.act.login_twitch'];
    case 'logout':
      return ['tips.act.logout_twitch'];
    default:
      return [`tips.act.${underscored(action)}`];
  }
}

// The text a button's tooltip shows, by the first rule that applies; "" for none.
export function tipText(button) {
  const d = button.dataset;
  if (d.i18nTitle) return t(d.i18nTitle);
  // Some buttons name their tooltip's id in their tip data instead of carrying a text.
  if (d.tip && TIP_IDS.has(d.tip)) return t(`tips.id.${ID_KEYS[d.tip] ?? underscored(d.tip)}`);
  if (d.tip) return d.tip;
  if (button.id && TIP_IDS.has(button.id)) return t(`tips.id.${ID_KEYS[button.id] ?? underscored(button.id)}`);
  if (button.classList.contains('hk-btn') || d.hk) return t('tips.hk');
  if (d.view === 'kb' || d.view === 'list') return t(`tips.view.${d.view}`);
  if (SECTIONS.has(d.sec)) return t(`tips.sec.${d.sec}`);
  if (d.free !== undefined) return t('tips.free');
  if (d.exe) return t('tips.exe', { exe: d.exe });
  if (d.code !== undefined) return d.actionName ? t('tips.code.action', { action: d.actionName }) : t('tips.code.empty');
  if (['custom', 'any', 'pick'].includes(d.gameChoice)) return t(`tips.game.${d.gameChoice}`);
  const action = d.act ?? d.action;
  if (action && ACTIONS.has(action)) {
    const [key, params] = actionTip(button, action);
    return t(key, params);
  }
  return button.getAttribute('aria-label') ?? '';
}

// Where the card goes: 8 px below the button, above when it would leave the window, centred on the
// button and 8 px inside the window's edges.
export function placeTip(buttonBox, tipWidth, tipHeight, width, height) {
  let y = buttonBox.bottom + GAP;
  if (y + tipHeight > height - GAP) y = buttonBox.top - GAP - tipHeight;
  let x = buttonBox.left + buttonBox.width / 2 - tipWidth / 2;
  x = Math.max(GAP, Math.min(x, width - GAP - tipWidth));
  y = Math.max(GAP, y);
  return { x, y, above: y < buttonBox.top };
}

let card = null;
let timer = null;
let current = null;

function hide() {
  clearTimeout(timer);
  timer = null;
  current = null;
  if (card) card.hidden = true;
}

// A button whose popover or menu is open: its card would lie over what it opened.
const opened = (button) => button.getAttribute('aria-expanded') === 'true';

function show(button) {
  const text = tipText(button);
  if (!text || !button.isConnected || opened(button)) return;
  card.textContent = text;
  card.hidden = false;
  const box = button.getBoundingClientRect();
  const spot = placeTip(box, card.offsetWidth, card.offsetHeight, window.innerWidth, window.innerHeight);
  card.style.transform = `translate(${Math.round(spot.x)}px, ${Math.round(spot.y)}px)`;
  card.dataset.side = spot.above ? 'above' : 'below';
}

// The system tooltip would show the title on its own: the title becomes our data. A page that
// sets the title again later (a new state, another language) is followed, not the first title.
function takeTitle(button) {
  const title = button.getAttribute('title');
  if (title === null) return;
  if (!button.dataset.i18nTitle) button.dataset.tip = title;
  button.removeAttribute('title');
  if (current === button && card && !card.hidden) card.textContent = tipText(button);
}

function enter(button) {
  takeTitle(button);
  if (current === button) return;
  hide();
  current = button;
  timer = setTimeout(() => show(button), TIP_DELAY_MS);
}

export function startTips() {
  card = el('div', { class: 'tip', id: 'tip', attrs: { role: 'tooltip' } });
  card.hidden = true;
  document.body.append(card);
  document.addEventListener('pointerover', (event) => {
    const button = event.target instanceof Element ? event.target.closest('button') : null;
    if (button) enter(button);
    else if (current) hide();
  });
  document.addEventListener('pointerout', (event) => {
    if (!current) return;
    const to = event.relatedTarget instanceof Element ? event.relatedTarget.closest('button') : null;
    if (to !== current) hide();
  });
  // A title set on a button that already gave one up: taken at once, so the system tooltip stays
  // away and the card says the new text.
  // A button that opens its popover hides its card at once.
  new MutationObserver((records) => {
    for (const record of records) {
      const node = record.target;
      if (record.attributeName === 'aria-expanded') {
        if (node === current && opened(node)) hide();
      } else if (node instanceof HTMLButtonElement && node.dataset.tip !== undefined) takeTitle(node);
    }
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['title', 'aria-expanded'] });
  for (const type of ['pointerdown', 'keydown', 'wheel']) document.addEventListener(type, hide, true);
  window.addEventListener('blur', hide);
}
