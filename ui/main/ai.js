// The layout tab ("ai" pane): the keyboard with each game action on its key, the inspector of the
// chosen action, the list view, the keys taken from the game, and the phrase tester. Every edit
// goes through commit(); the tab draws when shown and again after a "config" event while shown.
import { invoke } from '../lib/ipc.js';
import { bindsReader, comboText, steamAccountPicker } from './binds.js';
import { afterPress, byId, el, errorText, redrawKeeping } from './dom.js';
import { gameById } from './games.js';
import { pageLanguage, t } from './i18n.js';
import { registerPane } from './panes.js';

// ---- Pure rules ----------------------------------------------------------------------------

const SKILL_PREFIXES = ['ability_', 'ultimate'];
const SKILL_IDS = ['ult', 'tactical'];
const ITEM_PREFIXES = ['item_', 'neutral', 'medkit', 'bandage', 'first_aid', 'boost', 'syringe', 'shield', 'phoenix',
  'heal', 'grenade', 'molotov', 'decoy', 'healthshot', 'throwable', 'bomb'];
const ITEM_IDS = ['tp', 'he', 'flash', 'smoke'];
const CONTROL_PREFIXES = ['move', 'stop', 'hold', 'attack', 'jump', 'crouch', 'prone', 'sprint', 'walk', 'shoot', 'ads',
  'reload', 'peek', 'interact', 'alt_fire', 'free_look', 'auto_run', 'melee', 'weapon', 'primary', 'secondary', 'knife',
  'pistol', 'holster', 'switch', 'next_', 'prev_', 'last_', 'fire_mode', 'unarm'];
const CONTROL_IDS = ['use'];
export const SECTIONS = ['skills', 'items', 'control', 'other'];

export function sectionOf(id) {
  const s = String(id ?? '');
  const starts = (list) => list.some((p) => s.startsWith(p));
  if (starts(SKILL_PREFIXES) || SKILL_IDS.includes(s)) return 'skills';
  if (starts(ITEM_PREFIXES) || ITEM_IDS.includes(s)) return 'items';
  if (starts(CONTROL_PREFIXES) || CONTROL_IDS.includes(s)) return 'control';
  return 'other';
}

// How often an empty games list is asked for again while the tab is shown.
const GAMES_RETRY_MS = 3000;

const DANGER_PRICE = { low: 100, medium: 300, high: 1000 };

// A game action the catalogue lists and the settings lack, as it is first added: off, priced by
// its danger, on the catalogue's key.
export function actionFromCatalogue(entry) {
  const action = {
    id: entry.id,
    enabled: false,
    min_amount: DANGER_PRICE[entry.danger] ?? 100,
    code: typeof entry.default_key === 'string' ? entry.default_key : '',
    mods: Array.isArray(entry.default_mods) ? entry.default_mods.filter((m) => typeof m === 'string') : [],
    hold_s: entry.press === 'hold' ? 2 : 0,
    repeat: Number.isInteger(entry.repeat) && entry.repeat >= 1 ? entry.repeat : 1,
    manual: false,
  };
  action.then_click = typeof entry.then_click === 'string' ? entry.then_click : '';
  return action;
}

const catalogueEntries = (doc) =>
  (Array.isArray(doc?.actions) ? doc.actions : []).filter((e) => e && typeof e.id === 'string' && e.id !== '');

// Adds the catalogue's new actions to `ai.games[game]` and fills a missing then_click; gives the
// game actions the catalogue still lists (the others stay in the settings, unseen) and whether the
// settings changed.
export function mergeCatalogue(config, game, doc) {
  config.ai ??= {};
  config.ai.games ??= {};
  const list = (config.ai.games[game] ??= []);
  const entries = catalogueEntries(doc);
  let changed = false;
  for (const entry of entries) {
    const present = list.find((a) => a.id === entry.id);
    if (!present) {
      list.push(actionFromCatalogue(entry));
      changed = true;
    } else if (present.then_click === undefined && typeof entry.then_click === 'string') {
      present.then_click = entry.then_click;
      changed = true;
    }
  }
  const listed = new Set(entries.map((e) => e.id));
  return { shown: list.filter((a) => listed.has(a.id)), changed };
}

const NAME_ORDER = { ru: ['name_ru', 'name_en'], uk: ['name_uk', 'name_en'], en: ['name_en'] };

export function displayName(action, entry, lang = pageLanguage()) {
  if (action?.custom_name) return String(action.custom_name);
  for (const key of NAME_ORDER[lang] ?? NAME_ORDER.en) {
    if (typeof entry?.[key] === 'string' && entry[key] !== '') return entry[key];
  }
  return String(action?.id ?? '');
}

const CYRILLIC = /[\u0400-\u04FF]/;
export function aliasesOf(entry, lang = pageLanguage()) {
  const own = entry?.[`aliases_${lang}`];
  let list = Array.isArray(own) ? own : Array.isArray(entry?.aliases) ? entry.aliases : [];
  list = list.filter((a) => typeof a === 'string' && a !== '');
  if (lang !== 'ru') list = list.filter((a) => !CYRILLIC.test(a));
  return list.slice(0, 4);
}

// The confidence box in per cent to the stored share: 0.3 to 0.99, 0.6 when empty or zero.
export function confidenceFrom(text) {
  const value = Number(String(text ?? '').trim());
  if (!Number.isFinite(value) || value === 0) return 0.6;
  return Math.min(0.99, Math.max(0.3, value / 100));
}

export function newGeneralAction(code, nowMs = Date.now()) {
  return {
    id: `custom-${nowMs.toString(36)}`,
    custom_name: '', code, mods: [], group: '',
    amount_on: true, amount_mode: 'exact', min_amount: 100, amount_to: 0,
    words: '', require_both: false, points_on: false,
    reward: { id: '', title: '', cost: 1000, prompt: '' }, points_cooldown_s: 0,
    hold_s: 0, repeat: 1, gap_ms: 500, for_s: 0, block_input: false,
    enabled: true, manual: true, extra: [],
  };
}

const MODIFIER_CODES = new Set(['ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);

export function modsOf(event) {
  const mods = [];
  if (event.ctrlKey) mods.push('ctrl');
  if (event.shiftKey) mods.push('shift');
  if (event.altKey) mods.push('alt');
  if (event.metaKey) mods.push('win');
  return mods;
}

// What a captured input becomes: {code, mods}, 'cancel', or null for input that is not taken.
export function captureFrom(event, { listView = false } = {}) {
  if (event.type === 'keydown') {
    if (event.code === 'Escape') return 'cancel';
    if (!event.code || MODIFIER_CODES.has(event.code)) return null;
    return { code: event.code, mods: modsOf(event) };
  }
  if (event.type === 'mousedown') {
    if (event.button === 3) return { code: 'Mouse4', mods: [] };
    if (event.button === 4) return { code: 'Mouse5', mods: [] };
    if (listView && event.onKeyCap) {
      const clicks = { 0: 'Mouse1', 1: 'Mouse3', 2: 'Mouse2' };
      if (clicks[event.button]) return { code: clicks[event.button], mods: [] };
    }
    return null;
  }
  if (event.type === 'wheel') {
    if (!event.deltaY) return null;
    return { code: event.deltaY < 0 ? 'WheelUp' : 'WheelDown', mods: [] };
  }
  return null;
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const numberOr = (text, fallback) => {
  const v = Number(String(text ?? '').trim());
  return String(text ?? '').trim() === '' || !Number.isFinite(v) ? fallback : v;
};
const MOD_ORDER = ['ctrl', 'shift', 'alt', 'win'];

// The inspector's fields with their limits. Each takes the action and the typed value.
export const FIELDS = {
  price(a, v) {
    a.min_amount = Math.max(0, numberOr(v, 0));
    a.amount_on = a.min_amount > 0;
  },
  words(a, v) {
    a.words = Array.from(String(v ?? '')).slice(0, 200).join('');
  },
  require_both(a, v) {
    a.require_both = Boolean(v);
  },
  points_on(a, v) {
    a.points_on = Boolean(v);
    a.reward ??= { id: '', title: '', cost: 1000, prompt: '' };
  },
  reward_title(a, v) {
    a.reward ??= { id: '', title: '', cost: 1000, prompt: '' };
    a.reward.title = Array.from(String(v ?? '')).slice(0, 45).join('');
  },
  reward_cost(a, v) {
    a.reward ??= { id: '', title: '', cost: 1000, prompt: '' };
    a.reward.cost = Math.max(1, Math.round(numberOr(v, 1)));
  },
  points_cooldown_s(a, v) {
    a.points_cooldown_s = Math.max(0, Math.round(numberOr(v, 0)));
  },
  mod(a, [name, on]) {
    const set = new Set(a.mods ?? []);
    if (on) set.add(name);
    else set.delete(name);
    a.mods = MOD_ORDER.filter((m) => set.has(m));
    a.manual = true;
  },
  quick_cast(a, on) {
    a.then_click = on ? '' : 'left';
  },
  beat_right(a, on) {
    a.for_s = on ? 1 : 0;
    a.gap_ms = on ? 10 : 500;
  },
  block_input(a, v) {
    a.block_input = Boolean(v);
  },
  wander(a, [seconds, reach]) {
    const s = clamp(numberOr(seconds, 0), 0, 60);
    const r = clamp(numberOr(reach, 600), 50, 3000);
    a.extra = (a.extra ?? []).filter((step) => step?.kind !== 'mouse_wander');
    if (s > 0) a.extra.push({ kind: 'mouse_wander', seconds: s, range: r });
  },
  hold_s(a, v) {
    a.hold_s = Math.min(10, Math.max(0, numberOr(v, 0)));
  },
  repeat(a, v) {
    a.repeat = clamp(Math.round(numberOr(v, 1)), 1, 50);
  },
  for_s(a, v) {
    a.for_s = clamp(numberOr(v, 0), 0, 120);
  },
  gap_ms(a, v) {
    a.gap_ms = clamp(Math.round(numberOr(v, 500)), 5, 60000);
  },
  unbind(a) {
    a.code = '';
    a.mods = [];
    a.manual = true;
    a.enabled = false;
  },
};

export const isBeatRight = (a) => (a.for_s ?? 0) > 0 && (a.gap_ms ?? 500) <= 10;
export const wanderOf = (a) => (a.extra ?? []).find((s) => s?.kind === 'mouse_wander') ?? null;

// The phrase tester's lines for an `ai_probe` answer, and the code of the found key (if any).
export function probeLines(answer, { actions, entries, minConfidence, amount, lang }) {
  const conf = Math.round(Number(answer?.confidence ?? 0) * 100);
  const id = answer?.action;
  const action = id && id !== 'none' ? actions.find((a) => a.id === id) : null;
  if (!action) return { lines: [t('ai.probe.nothing', { conf })], code: null };
  const name = displayName(action, entries.get(action.id), lang);
  const key = action.code ? comboText({ code: action.code, mods: action.mods }) : t('ai.list.no_key');
  const lines = [t('ai.probe.result', { name, key, conf })];
  if (conf < Math.round((minConfidence ?? 0.6) * 100)) lines.push(t('ai.probe.below'));
  if (amount < Number(action.min_amount ?? 0)) lines.push(t('ai.probe.too_cheap', { price: action.min_amount }));
  if (answer?.via === 'alias') lines.push(t('ai.probe.by_word'));
  if (answer?.via === 'ability') lines.push(t('ai.probe.by_ability'));
  return { lines, code: action.code || null };
}

// The tab's game: ai.game when set, else the root game when the catalogue knows it.
export function tabGame(config, games) {
  if (config?.ai?.game) return config.ai.game;
  if (config?.game && games.some((g) => g.id === config.game)) return config.game;
  return '';
}

// ---- The keyboard picture ------------------------------------------------------------------

const row = (...codes) => codes;
export const KEYBOARD = [
  row('Escape', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12'),
  row('Backquote', 'Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8', 'Digit9', 'Digit0',
    'Minus', 'Equal', 'Backspace'),
  row('Tab', 'KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT', 'KeyY', 'KeyU', 'KeyI', 'KeyO', 'KeyP', 'BracketLeft',
    'BracketRight', 'Backslash'),
  row('CapsLock', 'KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyG', 'KeyH', 'KeyJ', 'KeyK', 'KeyL', 'Semicolon', 'Quote', 'Enter'),
  row('ShiftLeft', 'KeyZ', 'KeyX', 'KeyC', 'KeyV', 'KeyB', 'KeyN', 'KeyM', 'Comma', 'Period', 'Slash', 'ShiftRight'),
  row('ControlLeft', 'MetaLeft', 'AltLeft', 'Space', 'AltRight', 'ControlRight', 'ArrowLeft', 'ArrowDown', 'ArrowRight'),
];
export const MOUSE = [row('Mouse1', 'Mouse3', 'Mouse2'), row('WheelUp', 'WheelDown'), row('Mouse4', 'Mouse5')];

const capLabel = (code) =>
  code.replace(/^Key/, '').replace(/^Digit/, '').replace(/^Arrow/, '').replace(/Left$|Right$/, (m) => (code.startsWith('Arrow') ? m : ''));

// ---- The tab -------------------------------------------------------------------------------

export function buildAiTab(services, pane = byId('pane-ai')) {
  const ui = { view: 'keyboard', section: 'all', key: null, actionId: null, capture: null, probe: [] };
  let games = [];
  let context = null;
  // Why the games list could not be had ("" while it is on its way or there).
  let problem = '';
  let retry = null;
  const docs = new Map(); // game -> document (null while it has none)
  const asked = new Set();

  const config = () => services.cfg();
  const game = () => tabGame(config(), games);
  const doc = (id = game()) => docs.get(id) ?? null;
  const entriesOf = (id = game()) => new Map(catalogueEntries(doc(id)).map((e) => [e.id, e]));

  const binds = bindsReader({ game, config, catalogue: (id) => doc(id), redraw: () => draw() });
  const accounts = steamAccountPicker({ game, config }, () => binds.read());

  // What an edit may change in what is drawn, each bit reading the settings again: the pane's
  // (rebuilt with it) and the inspector's (rebuilt with it when another action is chosen).
  let paneUpdates = [];
  let inspectorUpdates = [];
  let inspectorBox = null;
  // Registers `fn` as the way a drawn bit follows the settings, and draws it so now.
  const live = (fn) => {
    (filling ? inspectorUpdates : paneUpdates).push(fn);
    fn();
  };
  let filling = false; // the inspector is being built: its bits go with it
  function update() {
    for (const fn of paneUpdates) fn();
    for (const fn of inspectorUpdates) fn();
  }

  // An edit whose rows change (an action added, removed or put on another key): the pane is drawn
  // again, once any click in progress has landed.
  function edit(fn) {
    fn();
    services.commit();
    draw();
  }
  // An edit of what a row or a field shows: the rows stay, so a click that left a field lands on the
  // row it was aimed at, and the focus stays where it is.
  function change(fn) {
    fn();
    services.commit();
    update();
  }
  // Choosing a key or an action: the keys show which one is chosen, the inspector shows it.
  function select(key, actionId) {
    ui.key = key;
    ui.actionId = actionId;
    update();
    const box = inspectorBox;
    if (!box?.isConnected) return draw();
    redrawKeeping(box, () => {
      if (box === inspectorBox) fillInspector(box, actionsShown());
    });
  }

  function actionsShown() {
    const cfg = config();
    const id = game();
    const shown = id && doc(id) ? mergeCatalogue(cfg, id, doc(id)).shown : [];
    const custom = Array.isArray(cfg?.ai?.custom) ? cfg.ai.custom : [];
    return [...shown.map((a) => ({ action: a, general: false })), ...custom.map((a) => ({ action: a, general: true }))];
  }

  async function loadGame(id) {
    if (!id || asked.has(id)) return;
    asked.add(id);
    try {
      const got = await invoke('game_data', { id });
      docs.set(id, got && typeof got === 'object' ? got : null);
    } catch {
      docs.set(id, null);
    }
    const { changed } = doc(id) ? mergeCatalogue(config(), id, doc(id)) : { changed: false };
    if (changed) services.commit();
    draw();
  }

  async function refreshGames() {
    try {
      const got = await invoke('ai_games', {});
      games = Array.isArray(got?.games) ? got.games : [];
      context = got?.context && typeof got.context === 'object' ? got.context : null;
      problem = typeof got?.problem === 'string' ? got.problem : '';
    } catch (error) {
      games = [];
      context = null;
      problem = errorText(error);
    }
    // An empty list is being fetched: ask again while the tab is shown, until it comes or fails.
    clearTimeout(retry);
    retry = null;
    if (!games.length && services.tab() === 'ai') retry = setTimeout(refreshGames, GAMES_RETRY_MS);
    draw();
  }

  // ---- header
  function header() {
    const cfg = config();
    const id = game();
    const info = games.find((g) => g.id === id);
    const on = el('button', { id: 'ai-on', class: 'switch', attrs: { type: 'button', role: 'switch', 'aria-checked': String(Boolean(cfg.ai?.enabled)) },
      on: { click: () => change(() => (cfg.ai.enabled = !cfg.ai.enabled)) } }, [
      el('span', { class: 'switch__track', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'switch__knob' })]),
      el('span', { class: 'switch__label', text: t('ai.head.switch') }),
    ]);
    live(() => on.setAttribute('aria-checked', String(Boolean(cfg.ai?.enabled))));
    // Nothing else in the tab shows these two: an edit keeps the tab as it is and shows the value
    // stored, so a click that left the field lands where it was aimed.
    const showConfidence = () => String(Math.round(Number(cfg.ai?.min_confidence ?? 0.6) * 100));
    const showCooldown = () => String(cfg.ai?.cooldown_s ?? 10);
    const conf = el('input', { id: 'ai-conf', class: 'field__input', attrs: { type: 'number', min: '30', max: '99', step: '1' },
      on: { change: (e) => {
        cfg.ai.min_confidence = confidenceFrom(e.target.value);
        e.target.value = showConfidence();
        services.commit();
      } } });
    conf.value = showConfidence();
    const cd = el('input', { id: 'ai-cd', class: 'field__input', attrs: { type: 'number', min: '0', step: '1' },
      on: { change: (e) => {
        cfg.ai.cooldown_s = Math.max(0, Math.round(numberOr(e.target.value, 0)));
        e.target.value = showCooldown();
        services.commit();
      } } });
    cd.value = showCooldown();
    const toSetup = (key) => el('button', { class: 'link', data: { go: 'setup' }, attrs: { type: 'button' }, text: t(key), on: { click: () => services.gotoTab('setup') } });
    const gameLine = el('div', { id: 'ai-game', class: 'ai-game' });
    if (info) {
      // The tour's step on the layout's game is shown only when there is one.
      gameLine.dataset.game = info.id;
      gameLine.append(el('span', { text: t('ai.head.game', { name: info.name }) }), ' ', toSetup('ai.head.change'));
    }
    else if (!games.length) {
      // Without the list, no game is known: choosing one elsewhere would not help.
      gameLine.classList.add('is-unavailable');
      gameLine.append(el('span', { text: problem ? t('ai.service.unreachable', { reason: problem }) : t('ai.service.loading') }));
    } else gameLine.append(el('span', { text: t(cfg.game ? 'ai.no_base' : 'ai.game_first') }), ' ', toSetup('ai.pick_game'));
    const risky = gameById(id || cfg.game);
    if (risky?.ac) gameLine.append(el('p', { class: 'ai-risk', text: t('ai.risk_game', { name: risky.name, ac: risky.ac }) }));
    const hero = el('div', { class: 'ai-hero' });
    if (context && context.game === id && context.hero) hero.textContent = t('ai.playing', { hero: String(context.hero).replace(/^npc_dota_hero_/, '') });
    else if (id === 'dota2') hero.textContent = t('ai.dota_gsi');
    else hero.hidden = true;
    return el('div', { class: 'ai-head' }, [
      on,
      el('label', { class: 'field' }, [el('span', { text: t('ai.head.confidence') }), conf]),
      el('label', { class: 'field' }, [el('span', { text: t('ai.head.cooldown') }), cd]),
      gameLine,
      hero,
    ]);
  }

  // ---- section bar and view switch
  function sectionBar(all) {
    const present = new Set(all.map(({ action }) => sectionOf(action.id)));
    // The count of the actions switched on, in the section or in all.
    const countOf = (s) => all.filter(({ action }) => action.enabled && (s === 'all' || sectionOf(action.id) === s)).length;
    const button = (s, label) => {
      const n = el('span', { class: 'sec__n' });
      live(() => (n.textContent = String(countOf(s))));
      return el('button', { class: `sec${ui.section === s ? ' is-on' : ''}`, data: { sec: s }, attrs: { type: 'button' },
        on: { click: () => { ui.section = s; draw(); } } }, [el('span', { text: label }), n]);
    };
    const bar = el('div', { id: 'ai-sec', class: 'ai-sec' }, [button('all', t('ai.section.all'))]);
    for (const s of SECTIONS) if (present.has(s)) bar.append(button(s, t(`ai.section.${s}`)));
    // Each switch carries the name its tooltip goes by: "kb" for the keyboard, "list" for the list.
    const views = [['keyboard', 'kb', t('ai.view.keyboard')], ['list', 'list', t('ai.view.list')]];
    const view = el('div', { id: 'ai-view', class: 'ai-view' }, views.map(([v, tip, label]) =>
      el('button', { class: `view${ui.view === v ? ' is-on' : ''}`, data: { view: tip }, attrs: { type: 'button' }, text: label,
        on: { click: () => { ui.view = v; draw(); } } })));
    return el('div', { class: 'ai-bar' }, [bar, view]);
  }

  const inSection = (action) => ui.section === 'all' || sectionOf(action.id) === ui.section;

  // ---- keyboard view
  function keyboard(all) {
    const entries = entriesOf();
    const byCode = new Map();
    for (const item of all) {
      const code = item.action.code;
      if (!code) continue;
      if (!byCode.has(code)) byCode.set(code, []);
      byCode.get(code).push(item);
    }
    const cap = (code) => {
      const items = byCode.get(code) ?? [];
      const dim = items.length > 0 && !items.some(({ action }) => inSection(action));
      const risky = items.some(({ action }) => entries.get(action.id)?.danger === 'high');
      const first = items[0];
      const classes = ['key', items.length ? 'has' : '', dim ? 'is-dim' : '', risky ? 'is-risky' : ''];
      const name = first ? displayName(first.action, entries.get(first.action.id)) : '';
      // The key's tooltip names its first action.
      const data = first ? { code, actionName: name } : { code };
      const key = el('button', { class: classes.filter(Boolean).join(' '), data, attrs: { type: 'button' },
        on: { click: () => select(code, first ? first.action.id : null) } }, [
        el('span', { class: 'key__cap', text: capLabel(code) }),
        first ? el('span', { class: 'key__act', text: name }) : null,
        items.length > 1 ? el('span', { class: 'key__more', text: `+${items.length - 1}` }) : null,
      ]);
      const mods = first ? el('span', { class: 'key__mods' }) : null;
      if (mods) key.append(mods);
      const general = items.filter((i) => i.general);
      const anyOn = () => general.some((i) => i.action.enabled);
      const onOff = general.length
        ? el('input', { class: 'key__switch', attrs: { type: 'checkbox', title: t('ai.key_switch') },
          on: { click: (e) => e.stopPropagation(), change: () => change(() => {
            const on = !anyOn();
            for (const i of general) i.action.enabled = on;
          }) } })
        : null;
      if (onOff) key.append(onOff);
      live(() => {
        key.classList.toggle('is-lit', items.some(({ action }) => action.enabled));
        key.classList.toggle('is-sel', ui.key === code);
        if (mods) {
          mods.textContent = (first.action.mods ?? []).map((m) => m[0].toUpperCase()).join('');
          mods.hidden = !mods.textContent;
        }
        if (onOff) onOff.checked = anyOn();
      });
      return key;
    };
    const rows = KEYBOARD.map((codes) => el('div', { class: 'kb-row' }, codes.map(cap)));
    const mouse = el('div', { class: 'kb-mouse' }, MOUSE.map((codes) => el('div', { class: 'kb-row' }, codes.map(cap))));
    const unbound = all.filter(({ action }) => !action.code && inSection(action));
    const free = el('div', { id: 'afree', class: 'ai-free' }, [
      el('h3', { text: t('ai.unbound') }),
      ...unbound.map(({ action }) => el('button', { class: 'free', data: { id: action.id, free: '' }, attrs: { type: 'button' },
        text: displayName(action, entries.get(action.id)), on: { click: () => select(null, action.id) } })),
    ]);
    return el('div', { class: 'ai-kb-wrap' }, [el('div', { id: 'akb', class: 'ai-kb' }, [...rows, mouse]), free]);
  }

  // ---- list view
  function listView(all) {
    const entries = entriesOf();
    const rows = all.filter(({ action }) => inSection(action)).map(({ action }) => {
      const entry = entries.get(action.id);
      const on = el('input', { attrs: { type: 'checkbox' }, on: { change: (e) => change(() => (action.enabled = e.target.checked)) } });
      const aliases = aliasesOf(entry);
      const cap = el('button', { class: 'key-cap', data: { id: action.id }, attrs: { type: 'button' },
        on: { click: (e) => {
          // The press that gave this key its new combination is not a request for another capture.
          if (capturedBy === cap) return void (capturedBy = null);
          if (e.detail <= 1 && !ui.capture) startCapture(action, true);
        } } });
      live(() => {
        on.checked = Boolean(action.enabled);
        cap.textContent = action.code ? comboText({ code: action.code, mods: action.mods }) : t('ai.list.no_key');
      });
      // Values show as text and become a field when clicked: a list of 300 number fields would be
      // slow to build and to lay out.
      const price = valueCell(() => action.min_amount ?? 0, { min: '0', step: '10' }, 'price', (v) => FIELDS.price(action, v));
      const hold = valueCell(() => action.hold_s ?? 0, { min: '0', max: '10', step: '0.5' }, 'hold_s', (v) => FIELDS.hold_s(action, v));
      return el('div', { class: 'ai-row', data: { id: action.id } }, [
        on,
        el('span', { class: 'ai-row__name', text: displayName(action, entry) }),
        aliases.length ? el('span', { class: 'ai-row__aliases', text: aliases.join(', ') }) : null,
        entry?.danger === 'high' ? el('span', { class: 'ai-row__risk', text: t('ai.ruins_match') }) : null,
        cap, price, hold,
      ]);
    });
    return el('div', { class: 'ai-list' }, rows);
  }

  function valueCell(value, attrs, name, set) {
    const cell = el('button', { class: 'ai-value', data: { field: name }, attrs: { type: 'button' } });
    live(() => (cell.textContent = String(value())));
    cell.addEventListener('click', () => {
      const input = el('input', { class: 'field__input', attrs: { type: 'number', ...attrs } });
      input.value = String(value());
      input.addEventListener('change', () => {
        change(() => set(input.value));
        input.value = String(value());
      });
      // The field stands taller than the text it replaced: it goes back once a click that took
      // the focus away has landed, or the rows below would move from under the pointer.
      input.addEventListener('blur', () =>
        afterPress(input, () => {
          if (input.isConnected && document.activeElement !== input) input.replaceWith(cell);
        }),
      );
      cell.replaceWith(input);
      input.focus();
    });
    return cell;
  }

  // ---- capture
  // The key cap whose press ended a capture: the click that follows that press is its own.
  let capturedBy = null;
  function startCapture(action, listView = false) {
    stopCapture();
    capturedBy = null;
    const done = (got) => {
      stopCapture();
      if (got === 'cancel' || !got) return update();
      edit(() => {
        action.code = got.code;
        action.mods = got.mods;
        action.manual = true;
        ui.key = got.code;
        ui.actionId = action.id;
      });
    };
    const onKey = (e) => {
      const got = captureFrom(e);
      if (got === null) return;
      e.preventDefault();
      e.stopPropagation();
      done(got);
    };
    const onMouse = (e) => {
      const onKeyCap = listView && e.target?.closest?.('.key-cap')?.dataset.id === action.id;
      const got = captureFrom({ type: 'mousedown', button: e.button, onKeyCap }, { listView });
      if (got === null) return;
      e.preventDefault();
      if (onKeyCap) capturedBy = e.target.closest('.key-cap');
      done(got);
    };
    const onWheel = (e) => {
      const got = captureFrom(e);
      if (got === null) return;
      e.preventDefault();
      done(got);
    };
    const onMenu = (e) => e.preventDefault();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onMouse, true);
    window.addEventListener('wheel', onWheel, { capture: true, passive: false });
    window.addEventListener('contextmenu', onMenu, true);
    ui.capture = { action, stop: () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onMouse, true);
      window.removeEventListener('wheel', onWheel, { capture: true });
      window.removeEventListener('contextmenu', onMenu, true);
    } };
    // The list view's capture begins with the click that started it: only the next press counts.
    update();
  }
  function stopCapture() {
    ui.capture?.stop();
    ui.capture = null;
  }

  // ---- inspector
  // Its fields show what is stored: a value typed out of bounds shows the bound it was given, and
  // an edit elsewhere (the list's switch, a setting that sets others) shows in them.
  function field(label, input) {
    return el('label', { class: 'field' }, [el('span', { text: t(label) }), input]);
  }
  function number(get, attrs, set) {
    const input = el('input', { class: 'field__input', attrs: { type: 'number', ...attrs }, on: { change: (e) => change(() => set(e.target.value)) } });
    live(() => {
      const value = String(get() ?? '');
      if (input.value !== value) input.value = value;
    });
    return input;
  }
  function toggle(get, set, attrs = {}) {
    const input = el('input', { attrs: { type: 'checkbox', ...attrs }, on: { change: (e) => change(() => set(e.target.checked)) } });
    live(() => (input.checked = Boolean(get())));
    return input;
  }

  function inspector(all) {
    inspectorBox = el('div', { id: 'ainsp', class: 'ai-insp' });
    fillInspector(inspectorBox, all);
    return inspectorBox;
  }

  function fillInspector(box, all) {
    inspectorUpdates = [];
    filling = true;
    try {
      box.replaceChildren(...inspectorContent(all));
    } finally {
      filling = false;
    }
  }

  function inspectorContent(all) {
    const entries = entriesOf();
    const item = all.find(({ action }) => action.id === ui.actionId);
    if (!item) {
      if (!ui.key) return [];
      const put = el('select', { class: 'field__input ai-put', on: { change: (e) => {
        const chosen = all.find(({ action }) => action.id === e.target.value);
        if (chosen) edit(() => { chosen.action.code = ui.key; chosen.action.mods = []; chosen.action.manual = true; ui.actionId = chosen.action.id; });
      } } }, [el('option', { text: t('ai.put_here'), attrs: { value: '' } }),
        ...all.filter(({ action }) => !action.code).map(({ action }) => el('option', { text: displayName(action, entries.get(action.id)), attrs: { value: action.id } }))]);
      const fresh = el('button', { class: 'btn', data: { act: 'new' }, attrs: { type: 'button' }, text: t('ai.price.new_key'), on: { click: () => edit(() => {
        const cfg = config();
        cfg.ai.custom ??= [];
        const made = newGeneralAction(ui.key);
        cfg.ai.custom.push(made);
        ui.actionId = made.id;
      }) } });
      return [el('h3', { text: capLabel(ui.key) }), put, fresh];
    }
    const { action, general } = item;
    const keyboardKey = action.code && !/^(Mouse|Wheel)/.test(action.code);
    const enabled = toggle(() => action.enabled, (v) => {
      action.enabled = v;
      if (v && !action.code) services.toast(t('ai.needs_key'), true);
    }, { 'data-field': 'enabled' });
    const words = el('textarea', { class: 'field__input', attrs: { maxlength: '200', 'data-field': 'words' }, on: { change: (e) => change(() => FIELDS.words(action, e.target.value)) } });
    live(() => {
      if (words.value !== (action.words ?? '')) words.value = action.words ?? '';
    });
    const hint = el('p', { class: 'hint' });
    live(() => (hint.textContent = t(action.require_both ? 'ai.price.hint_both' : 'ai.price.hint_either')));
    const parts = [
      el('h3', { text: displayName(action, entries.get(action.id)) }),
      field('ai.insp.enabled', enabled),
      field('ai.insp.price', number(() => action.min_amount, { min: '0', step: '10', 'data-field': 'price' }, (v) => FIELDS.price(action, v))),
      field('ai.insp.words', words),
      hint,
      field('ai.insp.require_both', toggle(() => action.require_both, (v) => FIELDS.require_both(action, v))),
      field('ai.insp.points', toggle(() => action.points_on, (v) => FIELDS.points_on(action, v), { 'data-field': 'points_on' })),
    ];
    // The reward's fields show while the action is bought with points.
    const title = el('input', { class: 'field__input', attrs: { type: 'text', maxlength: '45', 'data-field': 'reward_title' }, on: { change: (e) => change(() => FIELDS.reward_title(action, e.target.value)) } });
    live(() => {
      if (title.value !== (action.reward?.title ?? '')) title.value = action.reward?.title ?? '';
    });
    const reward = [
      field('ai.insp.reward_title', title),
      field('ai.insp.reward_cost', number(() => action.reward?.cost ?? 1000, { min: '1', step: '100', 'data-field': 'reward_cost' }, (v) => FIELDS.reward_cost(action, v))),
      field('ai.insp.points_cooldown', number(() => action.points_cooldown_s ?? 0, { min: '0', 'data-field': 'points_cooldown_s' }, (v) => FIELDS.points_cooldown_s(action, v))),
    ];
    live(() => {
      for (const node of reward) node.hidden = !action.points_on;
    });
    parts.push(...reward);
    if (keyboardKey) {
      parts.push(el('div', { class: 'ai-mods' }, [el('span', { text: t('ai.insp.mods') }),
        ...['ctrl', 'shift', 'alt'].map((m) => el('label', {}, [toggle(() => (action.mods ?? []).includes(m), (v) => FIELDS.mod(action, [m, v]), { 'data-mod': m }), el('span', { text: m })]))]));
      parts.push(field('ai.insp.quick_cast', toggle(() => !action.then_click, (v) => FIELDS.quick_cast(action, v), { 'data-field': 'quick_cast' })));
    }
    const move = el('button', { class: 'btn', data: { act: 'move' }, attrs: { type: 'button' }, on: { click: () => startCapture(action) } });
    live(() => (move.textContent = ui.capture ? t('ai.capture.prompt') : t('ai.move')));
    parts.push(
      field('ai.insp.beat_right', toggle(() => isBeatRight(action), (v) => FIELDS.beat_right(action, v), { 'data-field': 'beat_right' })),
      field('ai.insp.block_input', toggle(() => action.block_input, (v) => FIELDS.block_input(action, v))),
      el('div', { class: 'ai-wander' }, [el('span', { text: t('ai.insp.wander') }),
        field('ai.insp.wander_s', number(() => wanderOf(action)?.seconds ?? 0, { min: '0', max: '60', 'data-field': 'wander_s' }, (v) => FIELDS.wander(action, [v, wanderOf(action)?.range ?? 600]))),
        field('ai.insp.wander_reach', number(() => wanderOf(action)?.range ?? 600, { min: '50', max: '3000', step: '50', 'data-field': 'wander_reach' }, (v) => FIELDS.wander(action, [wanderOf(action)?.seconds ?? 0, v])))]),
      field('ai.insp.hold', number(() => action.hold_s ?? 0, { min: '0', max: '10', step: '0.5', 'data-field': 'hold_s' }, (v) => FIELDS.hold_s(action, v))),
      field('ai.insp.repeat', number(() => action.repeat ?? 1, { min: '1', max: '50', 'data-field': 'repeat' }, (v) => FIELDS.repeat(action, v))),
      field('ai.insp.for', number(() => action.for_s ?? 0, { min: '0', max: '120', step: '0.5', 'data-field': 'for_s' }, (v) => FIELDS.for_s(action, v))),
      field('ai.insp.gap', number(() => action.gap_ms ?? 500, { min: '5', max: '60000', 'data-field': 'gap_ms' }, (v) => FIELDS.gap_ms(action, v))),
      el('div', { class: 'ai-insp__buttons' }, [
        move,
        el('button', { class: 'btn', data: { act: 'unbind' }, attrs: { type: 'button' }, text: t('ai.insp.unbind'), on: { click: () => edit(() => FIELDS.unbind(action)) } }),
        general ? el('button', { class: 'btn btn--danger', data: { act: 'delete' }, attrs: { type: 'button' }, text: t('ai.insp.delete'), on: { click: () => edit(() => {
          const cfg = config();
          cfg.ai.custom = cfg.ai.custom.filter((a) => a !== action);
          ui.actionId = null;
        }) } }) : null,
      ]),
    );
    return parts;
  }

  // ---- binds and probe
  const takeButton = el('button', { id: 'ai-binds', class: 'btn', attrs: { type: 'button' }, text: t('ai.binds.take'), on: { click: () => binds.read() } });
  const probeText = el('input', { id: 'ai-probe-text', class: 'field__input', attrs: { type: 'text', placeholder: t('ai.probe.text') } });
  const probeAmount = el('input', { id: 'ai-probe-amount', class: 'field__input', attrs: { type: 'number', min: '0' } });
  probeAmount.value = '300';
  const probeOut = el('div', { class: 'ai-probe-out', attrs: { 'aria-live': 'polite' } });
  let probeSeq = 0;
  async function probe() {
    const text = probeText.value.trim();
    if (!text) return;
    const seq = ++probeSeq;
    probeOut.textContent = t('ai.probe.asking');
    let answer;
    try {
      answer = await invoke('ai_probe', { text });
    } catch (error) {
      if (seq === probeSeq) probeOut.textContent = errorText(error);
      return;
    }
    if (seq !== probeSeq) return;
    const cfg = config();
    const actions = [...(cfg.ai?.games?.[game()] ?? []), ...(cfg.ai?.custom ?? [])];
    const amount = numberOr(probeAmount.value, 300);
    const { lines, code } = probeLines(answer, { actions, entries: entriesOf(), minConfidence: cfg.ai?.min_confidence, amount, lang: pageLanguage() });
    ui.probe = lines;
    if (code) {
      ui.key = code;
      ui.actionId = actions.find((a) => a.id === answer.action)?.id ?? null;
    }
    draw();
    probeOut.textContent = lines.join(' ');
  }
  const probeGo = el('button', { id: 'ai-probe-go', class: 'btn', attrs: { type: 'button' }, text: t('ai.probe.ask'), on: { click: probe } });
  const probePanel = el('section', { class: 'panel ai-probe' }, [el('h2', { class: 'panel__title', text: t('ai.probe.title') }), probeText, probeAmount, probeGo, probeOut]);

  // ---- draw
  let shownOnce = false;
  // A redraw rebuilds the pane (and takes the phrase tester out and back): the field being typed in
  // keeps its text, focus and caret, or letters typed after it would go nowhere.
  function draw() {
    redrawKeeping(pane, drawPane);
  }
  // What the pane's rows are drawn from: while it stays, the settings' changes show in place.
  const shapeNow = () => {
    const id = game();
    const actions = id && doc(id) ? actionsShown().map(({ action }) => [action.id, action.code ?? '']) : null;
    // The key and the action chosen are not in it: choosing them changes the pane in place.
    return JSON.stringify([games.map((g) => g.id), problem !== '', config()?.game ?? '', id, docs.has(id), actions, ui.view, ui.section]);
  };
  let drawnShape = null;
  // The program's settings event: it takes over what the program itself changed.
  function refresh() {
    if (drawnShape !== null && shapeNow() === drawnShape) update();
    else draw();
  }
  function drawPane() {
    const cfg = config();
    if (!cfg) return;
    cfg.ai ??= {};
    const id = game();
    drawnShape = null;
    paneUpdates = [];
    inspectorUpdates = [];
    inspectorBox = null;
    pane.replaceChildren();
    pane.append(header());
    if (!games.length && !(id && doc(id))) {
      if (problem) pane.append(el('p', { class: 'ai-empty', text: t('ai.service.later') }));
      return;
    }
    if (!id) {
      pane.append(el('p', { class: 'ai-empty', text: t('ai.choose_on_setup') }));
      return;
    }
    if (!docs.has(id)) loadGame(id);
    if (!doc(id)) {
      pane.append(el('p', { class: 'ai-empty', text: t('ai.no_data') }));
      return;
    }
    const all = actionsShown();
    pane.append(
      el('div', { class: 'ai-actions-head' }, [el('h2', { text: t('ai.actions.title', { name: games.find((g) => g.id === id)?.name ?? id }) }), takeButton, accounts.select]),
      sectionBar(all),
      binds.status,
      binds.unknownLine,
      el('div', { class: 'ai-main' }, [ui.view === 'keyboard' ? keyboard(all) : listView(all), inspector(all)]),
      probePanel,
    );
    binds.drawn();
    drawnShape = shapeNow();
  }

  let lastGame = null;
  return {
    draw,
    refresh,
    async show() {
      if (!shownOnce) shownOnce = true;
      await refreshGames();
      if (game() !== lastGame) {
        lastGame = game();
        accounts.refresh();
      }
    },
    probe,
    state: ui,
  };
}

let tab = null;
let shown = null; // the services' view of the current tab
registerPane('ai', {
  build(services) {
    shown = () => services.tab() === 'ai';
    tab = buildAiTab(services);
  },
  show() {
    tab?.show();
  },
  config() {
    if (tab && shown?.()) tab.refresh();
  },
  language() {
    if (tab && shown?.()) tab.draw();
  },
});
