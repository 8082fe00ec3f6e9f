// The event feed of the live tab and the connection chip of the title bar.
import { byId, el } from './dom.js';
import { localeOf, onPageLanguage, pageLanguage, t } from './i18n.js';

const MAX_ROWS = 200;
const LABELLED_KINDS = new Set(['donation', 'fire', 'skip', 'error', 'info', 'tts', 'points']);
const CHIP_TONES = Object.freeze({ idle: 'idle', connecting: 'wait', online: 'ok', retry: 'bad' });

let list = null;
let empty = null;
const timeFormats = new Map();

function clock(ts) {
  const lang = pageLanguage();
  let format = timeFormats.get(lang);
  if (!format) {
    format = new Intl.DateTimeFormat(localeOf(lang), {
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
    });
    timeFormats.set(lang, format);
  }
  const when = Number(ts);
  return Number.isFinite(when) ? format.format(new Date(when)) : '';
}

export function buildFeed(container) {
  list = el('ol', { class: 'feed__list', id: 'feed-list', attrs: { 'aria-live': 'polite' } });
  empty = el('p', { class: 'feed__empty', data: { i18n: 'live.feed.empty' } });
  const clear = el('button', {
    class: 'feed__clear',
    id: 'feed-clear',
    attrs: { type: 'button' },
    data: { i18n: 'live.feed.clear' },
    on: { click: clearFeed },
  });
  container.append(
    el('section', { class: 'panel feed-panel' }, [
      el('header', { class: 'panel__head' }, [
        el('h2', { class: 'panel__title', data: { i18n: 'live.feed.title' } }),
        clear,
      ]),
      empty,
      list,
    ]),
  );
}

// The new top row slides in. One animation serves the whole feed, moved to each new top row: a CSS
// animation on the rows starts afresh at every insertion, and WebKit's web process grew with those
// starts all stream long, the window shown and faster minimised, when the page draws nothing.
const ENTRANCE = [{ opacity: 0, transform: 'translateY(-4px)' }, { opacity: 1, transform: 'none' }];
let entrance = null;
const stillPage = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)');

function slideIn(row) {
  if (stillPage?.matches || typeof Animation !== 'function') return;
  if (entrance) entrance.effect.target = row;
  else entrance = new Animation(new KeyframeEffect(row, ENTRANCE, { duration: 250, easing: 'ease-out' }));
  entrance.currentTime = 0;
  entrance.play();
}

// Writes `text` into the one text node of `node`, keeping the node: a new one for every line is
// three more objects a line for the page (and its accessibility tree) to drop later.
function setText(node, text) {
  const only = node.firstChild;
  if (only && only.nodeType === Node.TEXT_NODE && !only.nextSibling) {
    if (only.data !== text) only.data = text;
  } else {
    node.textContent = text;
  }
}

// A log line {ts, kind, text} on top of the feed; the oldest rows beyond 200 go. Rows stay where
// they were made, in the order they came, and each one's CSS order puts the newest on top: a full
// feed writes the new line into its oldest row and gives that row the lowest order. Moving a row in
// the document for every line (a new row and a dropped one, or the oldest taken to the top) left
// WebKit's web process a few MB bigger every hour at chat speed; a row written where it stands does
// not move anything.
let rows = [];
let oldest = 0;
let topOrder = 0;
let topRow = null;

export function addFeed(line) {
  if (!list) return;
  const kind = typeof line?.kind === 'string' ? line.kind : '';
  let row;
  if (rows.length >= MAX_ROWS) {
    row = rows[oldest];
    oldest = (oldest + 1) % rows.length;
  } else {
    row = el('li', { class: 'feed-row' }, [
      el('time', { class: 'feed-row__time' }),
      el('span', { class: 'feed-row__kind' }),
      el('span', { class: 'feed-row__text' }),
    ]);
    rows.push(row);
    list.append(row);
  }
  const [time, label, text] = row.children;
  row.dataset.kind = kind;
  setText(time, clock(line?.ts));
  if (LABELLED_KINDS.has(kind)) label.dataset.i18n = `live.kind.${kind}`;
  else delete label.dataset.i18n;
  setText(label, LABELLED_KINDS.has(kind) ? t(`live.kind.${kind}`) : kind);
  setText(text, String(line?.text ?? ''));
  topOrder -= 1;
  row.style.order = String(topOrder);
  if (topRow !== row) {
    topRow?.classList.remove('feed-row--top');
    row.classList.add('feed-row--top');
    topRow = row;
  }
  slideIn(row);
  empty.hidden = true;
}

// Clears the rows on screen only; the back end keeps its log.
function clearFeed() {
  list.replaceChildren();
  rows = [];
  oldest = 0;
  topOrder = 0;
  topRow = null;
  empty.hidden = false;
}

let lastStatus = null;

function renderChip() {
  const chip = byId('net');
  if (!chip || lastStatus === null) return;
  const raw = lastStatus?.state;
  const state = Object.hasOwn(CHIP_TONES, raw) ? raw : 'idle';
  const label = t(`live.net.${state}`);
  const detail = typeof lastStatus?.detail === 'string' ? lastStatus.detail : '';
  chip.dataset.tone = CHIP_TONES[state];
  chip.title = detail || label;
  const text = chip.querySelector('.net__label');
  delete text.dataset.i18n;
  text.textContent = label;
}

// The donation connection's status {state, detail}: idle, connecting, online or retry; any other
// state shows as idle.
export function showStatus(status) {
  lastStatus = status ?? {};
  renderChip();
}

onPageLanguage(renderChip);
