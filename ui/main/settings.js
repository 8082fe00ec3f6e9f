// The page's copy of the whole settings record. Panes change it in place and call commit(); the
// copy goes back whole, 350 ms after the last edit, so a burst of edits makes one save.
import { invoke } from '../lib/ipc.js';
import { errorText } from './dom.js';
import { t } from './i18n.js';
import { toast } from './toast.js';

const SAVE_DELAY_MS = 350;

let config = null;
let timer = null;
let inFlight = null;

export const cfg = () => config;

export function setConfig(next) {
  config = next;
}

// Without a copy from the back end there is nothing to save: sending an empty record would
// replace every setting with its default.
export function commit() {
  if (config === null) return;
  clearTimeout(timer);
  timer = setTimeout(save, SAVE_DELAY_MS);
}

async function save() {
  timer = null;
  const sent = invoke('save_config', { config });
  inFlight = sent;
  try {
    await sent;
  } catch (error) {
    // The edits stay in the copy and go out with the next save.
    toast(t('app.save_failed', { error: errorText(error) }), true);
  } finally {
    if (inFlight === sent) inFlight = null;
  }
}

// Before the window goes: a pending save is sent at once, and the close waits for its answer (or
// for the answer of a save already on its way).
export async function flush() {
  if (timer !== null) {
    clearTimeout(timer);
    await save();
  } else if (inFlight) {
    await inFlight.catch(() => {});
  }
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// For each entry of the event's list, `take(pageEntry, eventEntry)` with the page's entry of the
// same id.
function byId(pageList, eventList, take) {
  if (!Array.isArray(pageList) || !Array.isArray(eventList)) return;
  for (const incoming of eventList) {
    if (!isObject(incoming)) continue;
    const own = pageList.find((entry) => isObject(entry) && entry.id === incoming.id);
    if (own) take(own, incoming);
  }
}

function takeRewardId(own, incoming) {
  const id = incoming.reward?.id;
  if (!id) return;
  if (!isObject(own.reward)) own.reward = {};
  own.reward.id = id;
}

// The back end changed and saved settings itself (the tray, the stop hotkey, the rewards sync...).
// Only what those writers change is taken over; everything else in the copy may hold edits of the
// user that are still on their way.
export function mergeConfigEvent(payload) {
  if (config === null || !isObject(payload)) return;
  if ('paused' in payload) config.paused = payload.paused;
  if (isObject(payload.tts)) {
    if (!isObject(config.tts)) config.tts = {};
    if ('muted' in payload.tts) config.tts.muted = payload.tts.muted;
    byId(config.tts.commands, payload.tts.commands, (own, incoming) => {
      if ('reward' in incoming) own.reward = structuredClone(incoming.reward);
    });
  }
  if ('streaks' in payload) config.streaks = structuredClone(payload.streaks);
  if (isObject(payload.ai) && isObject(config.ai)) {
    byId(config.ai.custom, payload.ai.custom, takeRewardId);
    if (isObject(payload.ai.games) && isObject(config.ai.games)) {
      for (const [game, list] of Object.entries(payload.ai.games)) byId(config.ai.games[game], list, takeRewardId);
    }
  }
}
