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

// A log line {ts, kind, text} on top of the feed; the oldest rows beyond 200 go.
export function addFeed(line) {
  if (!list) return;
  const kind = typeof line?.kind === 'string' ? line.kind : '';
  const label = el('span', { class: 'feed-row__kind' });
  if (LABELLED_KINDS.has(kind)) label.dataset.i18n = `live.kind.${kind}`;
  label.textContent = LABELLED_KINDS.has(kind) ? t(`live.kind.${kind}`) : kind;
  const row = el('li', { class: 'feed-row', data: { kind } }, [
    el('time', { class: 'feed-row__time', text: clock(line?.ts) }),
    label,
    el('span', { class: 'feed-row__text', text: line?.text ?? '' }),
  ]);
  list.prepend(row);
  while (list.childElementCount > MAX_ROWS) list.lastElementChild.remove();
  empty.hidden = true;
}

// Clears the rows on screen only; the back end keeps its log.
function clearFeed() {
  list.replaceChildren();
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
