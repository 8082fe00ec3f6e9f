// The live tab's controls: the donations switch, stop everything with its hotkey, and the line of
// what waits in the queues.
import { invoke, listen } from '../lib/ipc.js';
import { byId, el, errorText } from './dom.js';
import { hotkeyText } from './hotkeys.js';
import { t } from './i18n.js';
import { registerPane } from './panes.js';
import { onTabShown, tab } from './tabs.js';

// The queue line is asked for while someone can look at it: the live tab shown in the focused
// window. A window in the background asks nothing; its line is fresh again on the next focus.
const QUEUE_POLL_MS = 2000;

let services = null;
let power = null;
let killKey = null;
let queue = null;
let queueTimer = null;
let queueAsked = 0;

const paused = () => services?.cfg()?.paused === true;

export function renderPower() {
  if (!power) return;
  const off = paused();
  power.setAttribute('aria-pressed', String(!off));
  power.dataset.state = off ? 'off' : 'on';
  power.querySelector('.power__state').textContent = t(off ? 'live.power.off' : 'live.power.on');
  power.querySelector('.power__hint').textContent = t(off ? 'live.power.hint_off' : 'live.power.hint_on');
}

function renderKillKey() {
  if (!killKey) return;
  const keys = services?.cfg()?.kill_hotkey ?? '';
  killKey.textContent = keys.trim() ? t('live.stop.key', { keys: hotkeyText(keys) }) : t('live.stop.no_key');
}

// The line is written only when what it says changes: it is asked for every few seconds, and each
// write would lay out and draw the page again for the same words.
function renderQueue(counts) {
  if (!queue) return;
  const actions = Number(counts?.actions) || 0;
  const voice = Number(counts?.voice) || 0;
  const parts = [];
  if (actions > 0) parts.push(t('live.queue.actions', { count: actions }));
  if (voice > 0) parts.push(t('live.queue.voice', { count: voice }));
  const text = parts.length ? parts.join(' · ') : t('live.queue.empty');
  if (queue.dataset.actions !== String(actions)) queue.dataset.actions = String(actions);
  if (queue.dataset.voice !== String(voice)) queue.dataset.voice = String(voice);
  if (queue.textContent !== text) queue.textContent = text;
}

export async function refreshQueue() {
  if (!queue) return;
  const seq = ++queueAsked;
  try {
    const counts = await invoke('counts');
    if (seq === queueAsked) renderQueue(counts);
  } catch {
    // The line keeps what it showed; the next ask tries again.
  }
}

let asking = null;
let askAgain = false;
function askSoon() {
  if (asking) {
    askAgain = true;
    return;
  }
  asking = refreshQueue().finally(() => {
    asking = null;
    if (askAgain) {
      askAgain = false;
      askSoon();
    }
  });
}

const watching = () => tab() === 'live' && document.hasFocus() && !document.hidden;

function followQueue() {
  clearInterval(queueTimer);
  queueTimer = null;
  if (!watching()) return;
  refreshQueue();
  queueTimer = setInterval(() => (watching() ? refreshQueue() : followQueue()), QUEUE_POLL_MS);
}

function flipPower() {
  const config = services?.cfg();
  if (!config) return;
  config.paused = !paused();
  services.commit();
  renderPower();
}

async function stopEverything() {
  try {
    await invoke('kill');
    // The back end pauses donations and sends the settings; the switch shows it at once.
    const config = services?.cfg();
    if (config) config.paused = true;
    renderPower();
    refreshQueue();
  } catch (error) {
    services?.toast(errorText(error), true);
  }
}

function buildControls() {
  power = el('button', { class: 'power', id: 'power', attrs: { type: 'button' }, on: { click: flipPower } }, [
    el('span', { class: 'power__icon', attrs: { 'aria-hidden': 'true' } }),
    el('span', { class: 'power__text' }, [el('span', { class: 'power__state' }), el('span', { class: 'power__hint' })]),
  ]);
  const stop = el('button', {
    class: 'btn btn--danger stop-btn',
    id: 'stop',
    attrs: { type: 'button' },
    data: { i18n: 'live.stop.go' },
    on: { click: stopEverything },
  });
  killKey = el('span', { class: 'kill-key', id: 'kill-key' });
  queue = el('p', { class: 'queue-line', id: 'queue', attrs: { role: 'status', 'aria-live': 'polite' } });
  return el('section', { class: 'panel live-controls' }, [
    power,
    el('div', { class: 'live-controls__stop' }, [stop, killKey]),
    el('div', { class: 'live-controls__queue' }, [
      el('span', { class: 'queue-line__title', data: { i18n: 'live.queue.title' } }),
      queue,
    ]),
  ]);
}

function renderAll() {
  renderPower();
  renderKillKey();
  renderQueue({ actions: queue?.dataset.actions, voice: queue?.dataset.voice });
}

registerPane('live', {
  build(given) {
    services = given;
    byId('pane-live').prepend(buildControls());
    renderAll();
    onTabShown(followQueue);
    window.addEventListener('focus', followQueue);
    window.addEventListener('blur', followQueue);
    document.addEventListener('visibilitychange', followQueue);
    // A line in the feed is often a job taken or queued: the count has moved. A stream sends many
    // lines a second; one ask at a time, and one more after it when lines came meanwhile.
    listen('log', () => watching() && askSoon());
    followQueue();
  },
  config: renderAll,
  language: renderAll,
});

// Settings the connection tab changes in this page's copy show here too.
export const liveSettingsChanged = renderKillKey;
