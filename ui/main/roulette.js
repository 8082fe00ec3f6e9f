// The roulette tab: on or off, the price, the spin's length and look, the chat and vote settings,
// the pages for OBS, a test spin and the cooldown reset, and the options with their actions,
// weights, cooldowns and live status. Every edit changes the page's copy of the settings and
// commits it; the frame saves. Names, key names and error texts go in as text.
import { invoke, listen } from '../lib/ipc.js';
import { appOptionName, appPicker, browseProgram, stepForApp } from './app_picker.js';
import { afterPress, byId, copyField, el, errorText, redrawKeeping } from './dom.js';
import { translateElements } from './i18n.js';
import { keyActions } from './key_actions.js';
import { registerPane } from './panes.js';

export const MODES = ['feed', 'slots', 'lotto', 'dice', 'race', 'plinko', 'wheel'];
const TEMPLATES = ['key', 'close', 'site', 'app', 'steam', 'mouse', 'keyboard', 'speed', 'wander', 'empty'];
// The steps an open option can add: the templates' steps, "file" working like "app", and a pause.
const STEP_TEMPLATES = ['close', 'site', 'app', 'file', 'steam', 'mouse', 'keyboard', 'speed', 'wander', 'delay'];
const STEAM_INSTALL = 'steam://install/';

// The section's rules, kept apart from the page so that they read as the table they follow.
export const rules = {
  price(text) {
    const value = Number(text);
    return Number.isFinite(value) && value > 0 ? Math.round(value * 100) / 100 : 300;
  },
  spinSeconds(text) {
    const value = Number(text);
    return Number.isFinite(value) && String(text).trim() !== '' ? Math.min(40, Math.max(4, Math.round(value))) : 12;
  },
  integer(text, min, max, fallback) {
    const value = Number(text);
    return Number.isFinite(value) && String(text).trim() !== '' ? Math.min(max, Math.max(min, Math.round(value))) : fallback;
  },
  chatCommand(text) {
    const word = String(text).trim().split(/\s+/)[0] ?? '';
    if (word === '') return '';
    return word.startsWith('!') ? word : '!' + word;
  },
  chatText(text, fallback) {
    const cut = [...String(text).trim()].slice(0, 300).join('');
    return cut === '' ? fallback : cut;
  },
  weight(text) {
    const value = Number(text);
    return Number.isFinite(value) && String(text).trim() !== '' ? Math.min(100, Math.max(1, Math.round(value))) : 10;
  },
  cooldown(text) {
    const value = Number(text);
    if (!Number.isFinite(value) || String(text).trim() === '') return 600;
    return Math.min(604800, Math.max(0, Math.round(value / 10) * 10));
  },
  effectiveWeight(option) {
    const w = Number(option?.weight);
    return !Number.isFinite(w) || w <= 0 ? 1 : Math.min(100, w);
  },
  // A run step's path as typed: trimmed, surrounding double quotes dropped.
  path(text) {
    const trimmed = String(text).trim();
    return trimmed.length >= 2 && trimmed.startsWith('"') && trimmed.endsWith('"') ? trimmed.slice(1, -1).trim() : trimmed;
  },
  steamId(text) {
    return String(text).replace(/\D+/g, '');
  },
  // A pause's seconds (0..60 in tenths) as whole milliseconds.
  delayMs(text) {
    const value = Number(text);
    if (!Number.isFinite(value) || String(text).trim() === '') return 1000;
    return Math.round(Math.min(60, Math.max(0, Math.round(value * 10) / 10)) * 1000);
  },
  chanceText(percent) {
    if (percent >= 10) return `${Math.round(percent)}%`;
    if (percent >= 0.1) return `${(Math.round(percent * 10) / 10).toFixed(1)}%`;
    return '<0.1%';
  },
  timeLeft(ms) {
    const total = Math.max(0, Math.ceil(ms / 1000));
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = String(total % 60).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  },
};

// The step a template starts with (none for "key" and "empty").
export function templateStep(template) {
  switch (template) {
    case 'site': return { kind: 'open', url: 'https://', on_game_screen: true };
    case 'steam': return { kind: 'open', url: 'steam://install/', on_game_screen: false };
    case 'app':
    case 'file': return { kind: 'run', path: '', args: '', hidden: false };
    case 'close': return { kind: 'close_game', force: false };
    case 'mouse': return { kind: 'block', keyboard: false, mouse: true, seconds: 20 };
    case 'keyboard': return { kind: 'block', keyboard: true, mouse: false, seconds: 20 };
    case 'speed': return { kind: 'mouse_speed', speed: 1, seconds: 20 };
    case 'wander': return { kind: 'mouse_wander', seconds: 5, range: 600 };
    case 'delay': return { kind: 'delay', ms: 1000 };
    default: return null;
  }
}

function buildRoulette(services) {
  const { cfg, commit, pageTranslate, toast } = services;
  const t = (key, params) => pageTranslate(key, params);
  const section = () => {
    const c = cfg();
    if (!c) return null;
    c.roulette ??= { enabled: false, amount: 300, mode: 'wheel', spin_s: 12, options: [] };
    if (!Array.isArray(c.roulette.options)) c.roulette.options = [];
    return c.roulette;
  };
  // For reading: the section, or its defaults without adding them to the copy (only an edit does).
  const view = () => {
    const r = cfg()?.roulette;
    if (!r) return cfg() ? { enabled: false, amount: 300, mode: 'wheel', spin_s: 12, options: [] } : null;
    return Array.isArray(r.options) ? r : { ...r, options: [] };
  };
  const { actionName, list: keyList, loadCatalogues } = keyActions(cfg);
  const cooldowns = new Map(); // option id -> end time (ms)
  let server = { fight: false, vote_ok: true, chances: null };
  let url = null; // null: unknown; '' the server is down
  let admin = null; // null: unknown; false: the restart as administrator is offered
  let urlFailed = false;
  let filter = 'all';
  let search = '';
  let openId = null;
  let picking = null; // {id, index}: the run step whose installed-program picker is open
  let timers = [];

  const edited = () => {
    server.chances = null;
    commit();
  };
  const setCooldowns = (object) => {
    cooldowns.clear();
    const now = Date.now();
    for (const [id, seconds] of Object.entries(object ?? {})) {
      if (Number(seconds) > 0) cooldowns.set(id, now + Number(seconds) * 1000);
    }
  };
  const cooling = (option) => (cooldowns.get(option.id) ?? 0) > Date.now();

  const stepSummary = (step) => {
    switch (step?.kind) {
      case 'open': return t('roulette.sum.open', { url: String(step.url ?? '') });
      case 'run': return t('roulette.sum.run', { name: String(step.path ?? '').split(/[\\/]/).pop() });
      case 'close_game': return t(step.force ? 'roulette.sum.close_force' : 'roulette.sum.close');
      case 'block': {
        const key = step.keyboard && step.mouse ? 'block_both' : step.keyboard ? 'block_keyboard' : 'block_mouse';
        return t(`roulette.sum.${key}`, { seconds: step.seconds ?? 20 });
      }
      case 'mouse_speed': return t('roulette.sum.mouse_speed', { speed: step.speed ?? 10, seconds: step.seconds ?? 20 });
      case 'mouse_wander': return t('roulette.sum.mouse_wander', { seconds: step.seconds ?? 5 });
      case 'delay': return t('roulette.sum.delay', { seconds: (Number(step.ms) || 0) / 1000 });
      default: return t('roulette.sum.step', { kind: String(step?.kind ?? '?') });
    }
  };
  const summary = (option, keys) => {
    const parts = [];
    if (option.key) {
      const key = keys.find((k) => k.id === option.key);
      parts.push(key ? key.label : t('roulette.key_gone'));
    }
    for (const step of Array.isArray(option.steps) ? option.steps : []) parts.push(stepSummary(step));
    return parts.length ? parts.join(' · ') : t('roulette.sum.nothing');
  };
  // Whether an option has anything to do, as the draw decides it: steps of its own, or a key
  // action (the first of that id, the general ones before the games') that presses a key or runs
  // steps. The layout's catalogue is not needed for that.
  const setUp = (option) => {
    if (Array.isArray(option.steps) && option.steps.length > 0) return true;
    if (typeof option.key !== 'string' || option.key === '') return false;
    const ai = cfg()?.ai ?? {};
    const all = [
      ...(Array.isArray(ai.custom) ? ai.custom : []).map((a) => [String(a?.id), a]),
      ...Object.entries(ai.games ?? {}).flatMap(([game, list]) => (Array.isArray(list) ? list : []).map((a) => [`${game}:${a?.id}`, a])),
    ];
    const action = all.find(([id]) => id === option.key)?.[1];
    return !!action && ((typeof action.code === 'string' && action.code !== '') || (Array.isArray(action.extra) && action.extra.length > 0));
  };
  // What the draw would take now: on, not cooling, not held back by the fight, and set up.
  const drawable = (o) => o.enabled !== false && !cooling(o) && !(o.safe_only && server.fight) && setUp(o);
  // The chances computed here, over what could be drawn now.
  const localChances = (options) => {
    const ready = options.filter(drawable);
    const total = ready.reduce((sum, o) => sum + rules.effectiveWeight(o), 0);
    const out = {};
    for (const o of ready) out[o.id] = (rules.effectiveWeight(o) * 100) / total;
    return out;
  };
  const status = (option, chances) => {
    if (cooling(option)) return rules.timeLeft(cooldowns.get(option.id) - Date.now());
    if (option.enabled === false) return t('roulette.opt.off');
    if (option.safe_only && server.fight) return t('roulette.safe.fight');
    if (!setUp(option)) return t('roulette.opt.empty');
    const chance = chances[option.id];
    return chance === undefined || chance === null ? t('roulette.opt.ready') : rules.chanceText(chance);
  };

  // ---- section controls
  const field = (id, labelKey, attrs = {}) => {
    const input = el('input', { class: 'field__input', id, attrs });
    return { input, label: el('label', { class: 'field' }, [el('span', { class: 'field__label', data: { i18n: labelKey } }), input]) };
  };
  const switchButton = (id, labelKey, flip) => {
    const button = el('button', { class: 'switch', id, attrs: { type: 'button', role: 'switch' } }, [
      el('span', { class: 'switch__track', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'switch__knob' })]),
      el('span', { class: 'switch__label', data: { i18n: labelKey } }),
    ]);
    button.addEventListener('click', () => {
      const r = section();
      if (!r) return;
      flip(r);
      edited();
      render();
    });
    return button;
  };
  const on = switchButton('rl-on', 'roulette.enabled', (r) => (r.enabled = !r.enabled));
  on.dataset.tip = 'rl-on';
  const amount = field('rl-amount', 'roulette.amount', { type: 'number', min: '1', step: '0.01' });
  amount.input.addEventListener('change', () => {
    const r = section();
    if (!r) return;
    r.amount = rules.price(amount.input.value);
    amount.input.value = String(r.amount);
    edited();
    render();
  });
  const spin = field('rl-spin', 'roulette.spin_s', { type: 'number', min: '4', max: '40', step: '1' });
  spin.input.addEventListener('change', () => {
    const r = section();
    if (!r) return;
    r.spin_s = rules.spinSeconds(spin.input.value);
    spin.input.value = String(r.spin_s);
    edited();
  });
  const modeChips = MODES.map((mode) =>
    el('button', { class: 'chip', id: `rl-mode-${mode}`, attrs: { type: 'button' }, data: { mode, i18n: `roulette.mode.${mode}` }, on: {
      click: () => {
        const r = section();
        if (!r) return;
        r.mode = mode;
        edited();
        render();
      },
    } }),
  );
  const modes = el('div', { class: 'chips', id: 'rl-mode' }, modeChips);
  const announce = switchButton('rl-announce', 'roulette.chat.announce', (r) => (r.chat_announce = r.chat_announce === false));
  // No maxlength: it counts UTF-16 units before the trim; the rule below cuts the trimmed text.
  const chatText = field('rl-chat-text', 'roulette.chat.text', { type: 'text' });
  chatText.input.addEventListener('change', () => {
    const r = section();
    if (!r) return;
    r.chat_text = rules.chatText(chatText.input.value, t('roulette.chat.text_default'));
    chatText.input.value = r.chat_text;
    edited();
  });
  const chatCommand = field('rl-chat-command', 'roulette.chat.command', { type: 'text' });
  chatCommand.input.addEventListener('change', () => {
    const r = section();
    if (!r) return;
    r.chat_command = rules.chatCommand(chatCommand.input.value);
    chatCommand.input.value = r.chat_command;
    edited();
  });
  const numberField = (id, labelKey, key, min, max, fallback) => {
    const f = field(id, labelKey, { type: 'number', min: String(min), max: String(max), step: '1' });
    f.input.addEventListener('change', () => {
      const r = section();
      if (!r) return;
      r[key] = rules.integer(f.input.value, min, max, fallback);
      f.input.value = String(r[key]);
      edited();
    });
    return f;
  };
  const commandPause = numberField('rl-chat-cooldown', 'roulette.chat.cooldown', 'chat_command_cooldown_s', 0, 3600, 30);
  const vote = switchButton('rl-vote', 'roulette.vote.on', (r) => (r.vote = !r.vote));
  const voteSeconds = numberField('rl-vote-s', 'roulette.vote.seconds', 'vote_s', 15, 60, 30);
  const voteCount = numberField('rl-vote-count', 'roulette.vote.count', 'vote_count', 2, 5, 3);
  const clash = el('p', { class: 'panel__hint panel__hint--warn', id: 'rl-clash' });
  const voteNeed = el('p', { class: 'panel__hint panel__hint--warn', id: 'rl-vote-need', data: { i18n: 'roulette.vote.need' } });

  // ---- pages for OBS
  const stageUrl = el('input', { class: 'field__input', id: 'rl-url', attrs: { type: 'text', readonly: 'true' } });
  const boardUrl = el('input', { class: 'field__input', id: 'rl-url-list', attrs: { type: 'text', readonly: 'true' } });
  const copy = (input) => async () => {
    if (await copyField(input)) toast(t('roulette.obs.copied'));
  };
  const copyStage = el('button', { class: 'btn', id: 'rl-copy', attrs: { type: 'button' }, data: { i18n: 'roulette.obs.copy', tip: 'rl-copy' }, on: { click: copy(stageUrl) } });
  const copyBoard = el('button', { class: 'btn', id: 'rl-copy-list', attrs: { type: 'button' }, data: { i18n: 'roulette.obs.copy' }, on: { click: copy(boardUrl) } });

  // ---- the administrator hint: blocking input reaches a game run as administrator only from a
  // program run as administrator too. A restart that fails leaves this program running.
  const adminGo = el('button', { class: 'btn', id: 'rl-admin-go', attrs: { type: 'button' }, data: { i18n: 'roulette.admin.go' }, on: {
    click: async () => {
      try {
        await invoke('relaunch_admin');
      } catch (failure) {
        toast((failure == null ? '' : errorText(failure)) || t('roulette.admin.failed'), true);
      }
    },
  } });
  const adminHint = el('div', { class: 'rl-admin', id: 'rl-admin' }, [
    el('p', { class: 'panel__hint panel__hint--warn', data: { i18n: 'roulette.admin.hint' } }),
    adminGo,
  ]);

  // ---- test, reset, last win
  const result = el('p', { class: 'panel__hint', id: 'rl-result', attrs: { 'aria-live': 'polite' } });
  const last = el('p', { class: 'panel__hint', id: 'rl-last' });
  const testButton = el('button', { class: 'btn btn--primary', id: 'rl-test', attrs: { type: 'button' }, data: { i18n: 'roulette.test.go', tip: 'rl-test' }, on: {
    click: async () => {
      result.textContent = t('roulette.test.spinning');
      try {
        result.textContent = String(await invoke('roulette_test'));
      } catch (failure) {
        result.textContent = errorText(failure);
      }
    },
  } });
  const resetButton = el('button', { class: 'btn', id: 'rl-reset', attrs: { type: 'button' }, data: { i18n: 'roulette.reset', tip: 'rl-reset' }, on: {
    click: async () => {
      try {
        await invoke('roulette_reset_cooldowns');
        cooldowns.clear();
        server.chances = null;
        result.textContent = t('roulette.reset_done');
      } catch (failure) {
        result.textContent = errorText(failure);
      }
      render();
    },
  } });

  // ---- the option list
  const count = el('p', { class: 'panel__hint', id: 'rl-count' });
  const searchField = el('input', { class: 'field__input', id: 'rl-search', attrs: { type: 'search' }, data: { i18nPlaceholder: 'roulette.search' } });
  searchField.addEventListener('input', () => {
    search = searchField.value.trim().toLowerCase();
    applyFilter();
  });
  const filters = ['all', 'ready', 'cooling', 'off'].map((f) =>
    el('button', { class: 'chip', id: `rl-filter-${f}`, attrs: { type: 'button' }, data: { i18n: `roulette.filter.${f}` }, on: {
      click: () => {
        filter = f;
        render();
      },
    } }),
  );
  const shownOptions = (options, keys) =>
    options.filter((o) => {
      if (filter === 'ready' && !drawable(o)) return false;
      if (filter === 'cooling' && !cooling(o)) return false;
      if (filter === 'off' && o.enabled !== false) return false;
      if (!search) return true;
      return String(o.name ?? '').toLowerCase().includes(search) || summary(o, keys).toLowerCase().includes(search);
    });
  const allSwitch = (value) => () => {
    const r = section();
    if (!r) return;
    for (const o of shownOptions(r.options, keyList())) o.enabled = value;
    edited();
    render();
  };
  const allOn = el('button', { class: 'btn', id: 'rl-all-on', attrs: { type: 'button' }, data: { i18n: 'roulette.all_on', action: 'toggle' }, on: { click: allSwitch(true) } });
  const allOff = el('button', { class: 'btn', id: 'rl-all-off', attrs: { type: 'button' }, data: { i18n: 'roulette.all_off', action: 'toggle' }, on: { click: allSwitch(false) } });
  const template = el('select', { class: 'field__input', id: 'rl-template', data: { action: 'preset' } }, TEMPLATES.map((tp) => el('option', { attrs: { value: tp }, data: { i18n: `roulette.tpl.${tp}` } })));
  const add = el('button', { class: 'btn btn--primary', id: 'rl-add', attrs: { type: 'button' }, data: { i18n: 'roulette.add', action: 'add' }, on: {
    click: () => {
      const r = section();
      if (!r) return;
      const step = templateStep(template.value);
      const option = {
        id: `ro-${Date.now()}`,
        name: t(`roulette.tpl_name.${template.value}`),
        enabled: true,
        cooldown_s: 600,
        key: '',
        steps: step ? [step] : [],
        weight: 10,
        safe_only: false,
      };
      r.options.unshift(option);
      openId = option.id;
      picking = template.value === 'app' ? { id: option.id, index: 0 } : null;
      edited();
      // What the streamer types next names the new option.
      render({ focus: () => list.querySelector(`.ro[data-id="${CSS.escape(option.id)}"] .ro__ed-name`) });
    },
  } });
  const list = el('div', { class: 'rl-list', id: 'rl-list' });

  // A row's weight and cooldown say what they are (on hover and to a screen reader), without
  // making the row taller.
  const numberWithLabel = (key, input) => {
    input.title = t(key);
    input.setAttribute('aria-label', t(key));
    return input;
  };
  const optionRow = (option, keys, chances) => {
    const toggle = el('button', { class: 'switch', attrs: { type: 'button', role: 'switch', 'aria-checked': String(option.enabled !== false) }, data: { action: 'toggle' } }, [
      el('span', { class: 'switch__track', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'switch__knob' })]),
    ]);
    toggle.addEventListener('click', () => {
      option.enabled = option.enabled === false;
      edited();
      render();
    });
    const weight = el('input', { class: 'field__input ro__weight', attrs: { type: 'number', min: '1', max: '100', step: '1', value: String(option.weight ?? 10) } });
    weight.addEventListener('input', () => {
      const value = Number(weight.value);
      if (weight.value.trim() !== '' && Number.isInteger(value) && value >= 1 && value <= 100) {
        option.weight = value;
        edited();
      }
    });
    weight.addEventListener('change', () => {
      option.weight = rules.weight(weight.value);
      weight.value = String(option.weight);
      edited();
      render();
    });
    const cooldown = el('input', { class: 'field__input ro__cooldown', attrs: { type: 'number', min: '0', max: '604800', step: '10', value: String(option.cooldown_s ?? 0) } });
    cooldown.addEventListener('change', () => {
      option.cooldown_s = rules.cooldown(cooldown.value);
      cooldown.value = String(option.cooldown_s);
      edited();
    });
    const name = el('button', { class: 'ro__name', attrs: { type: 'button' }, text: option.name || t('roulette.opt.unnamed'), on: {
      click: () => {
        openId = openId === option.id ? null : option.id;
        render();
      },
    } });
    // The open row is always laid out: its editor is far taller than a row's placeholder.
    return el('div', { class: openId === option.id ? 'ro ro--open' : 'ro', data: { id: option.id } }, [
      toggle,
      name,
      option.safe_only ? el('span', { class: 'ro__safe', attrs: { title: t('roulette.opt.safe_mark') }, text: '🛡' }) : el('span', { class: 'ro__safe' }),
      el('span', { class: 'ro__summary', text: summary(option, keys) }),
      numberWithLabel('roulette.opt.weight', weight),
      numberWithLabel('roulette.opt.cooldown', cooldown),
      el('span', { class: 'ro__status', text: status(option, chances) }),
      openId === option.id ? editor(option, keys) : null,
    ]);
  };

  const editor = (option, keys) => {
    // No maxlength: it counts UTF-16 units before the trim; the change below cuts the trimmed name.
    const name = el('input', { class: 'field__input ro__ed-name', attrs: { type: 'text', value: option.name ?? '' } });
    const cut = () => [...name.value.trim()].slice(0, 60).join('');
    // The header follows the name as it is typed; a name changes no chance.
    name.addEventListener('input', () => {
      option.name = cut();
      commit();
      setText(name.closest('.ro')?.querySelector(':scope > .ro__name'), option.name || t('roulette.opt.unnamed'));
    });
    name.addEventListener('change', () => {
      option.name = cut();
      if (name.value !== option.name) name.value = option.name;
      commit();
      render();
    });
    const key = el('select', { class: 'field__input ro__key' }, [el('option', { attrs: { value: '' }, text: t('roulette.ed.no_key') })]);
    const groups = new Map();
    for (const k of keys) {
      const label = k.game ?? t('roulette.ed.own_keys');
      if (!groups.has(label)) groups.set(label, el('optgroup', { attrs: { label } }));
      groups.get(label).append(el('option', { attrs: { value: k.id }, text: k.action.enabled === false ? `${k.label} ${t('roulette.ed.key_off')}` : k.label }));
    }
    for (const group of groups.values()) key.append(group);
    if (option.key && !keys.some((k) => k.id === option.key)) key.append(el('option', { attrs: { value: option.key }, text: t('roulette.key_gone') }));
    key.value = option.key ?? '';
    key.addEventListener('change', () => {
      option.key = key.value;
      edited();
      render();
    });
    const remove = el('button', { class: 'btn btn--danger', attrs: { type: 'button' }, data: { action: 'remove' }, text: t('roulette.ed.delete') });
    remove.addEventListener('click', () => {
      if (remove.dataset.armed !== 'true') {
        remove.dataset.armed = 'true';
        remove.textContent = t('roulette.ed.delete_sure');
        return;
      }
      const r = section();
      r.options = r.options.filter((o) => o !== option);
      openId = null;
      edited();
      render();
    });
    const steps = (Array.isArray(option.steps) ? option.steps : []).map((step, i) => {
      const move = (delta) => () => {
        const j = i + delta;
        if (j < 0 || j >= option.steps.length) return;
        [option.steps[i], option.steps[j]] = [option.steps[j], option.steps[i]];
        picking = null;
        edited();
        render({ rebuild: true });
      };
      return el('div', { class: 'ro__step', data: { kind: String(step?.kind ?? '') } }, [
        el('div', { class: 'ro__step-head' }, [
          el('span', { class: 'ro__step-kind', text: stepTitle(step) }),
          el('button', { class: 'btn', attrs: { type: 'button', title: t('roulette.ed.up') }, data: { action: 'up' }, text: '↑', on: { click: move(-1) } }),
          el('button', { class: 'btn', attrs: { type: 'button', title: t('roulette.ed.down') }, data: { action: 'down' }, text: '↓', on: { click: move(1) } }),
          el('button', { class: 'btn', attrs: { type: 'button', title: t('roulette.ed.remove_step') }, data: { action: 'remove' }, text: '✕', on: {
            click: () => {
              option.steps.splice(i, 1);
              if (picking?.id === option.id) picking = null;
              edited();
              render({ rebuild: true });
            },
          } }),
        ]),
        ...stepFields(option, step, i),
      ]);
    });
    const safe = check(t('roulette.ed.safe_only'), !!option.safe_only, (value) => (option.safe_only = value));
    safe.classList.add('ro__safe-only');
    const addKind = el('select', { class: 'field__input ro__add-kind', data: { action: 'preset' } }, STEP_TEMPLATES.map((tp) => el('option', { attrs: { value: tp }, text: t(`roulette.tpl.${tp}`) })));
    const addStep = el('button', { class: 'btn ro__add-step', attrs: { type: 'button' }, data: { action: 'add' }, text: t('roulette.ed.add_step'), on: {
      click: () => {
        if (!Array.isArray(option.steps)) option.steps = [];
        option.steps.push(templateStep(addKind.value));
        if (addKind.value === 'app') picking = { id: option.id, index: option.steps.length - 1 };
        edited();
        render();
      },
    } });
    return el('div', { class: 'ro__editor' }, [
      labelled(t('roulette.ed.name'), name),
      labelled(t('roulette.ed.key'), key),
      safe,
      el('span', { class: 'field__label', text: t('roulette.ed.steps') }),
      ...steps,
      el('div', { class: 'ro__add' }, [addKind, addStep]),
      remove,
    ]);
  };

  const labelled = (text, input) => el('label', { class: 'field' }, [el('span', { class: 'field__label', text }), input]);
  // A toggle of the editor: `set(value)` stores it; the edit is committed.
  const check = (text, value, set) => {
    const box = el('input', { attrs: { type: 'checkbox' } });
    box.checked = value;
    box.addEventListener('change', () => {
      set(box.checked);
      edited();
      render();
    });
    return el('label', { class: 'check' }, [box, el('span', { text })]);
  };
  // A number field clamped by `rule` when it changes.
  // A number field clamped by `rule` when it changes; `shown` turns the stored value into the
  // field's text.
  const number = (text, value, attrs, rule, set, shown = (v) => v) => {
    const input = el('input', { class: 'field__input', attrs: { type: 'number', value: String(value), ...attrs } });
    input.addEventListener('change', () => {
      const stored = rule(input.value);
      set(stored);
      input.value = String(shown(stored));
      edited();
      render();
    });
    return labelled(text, input);
  };
  const textField = (text, value, rule, set, cls) => {
    const input = el('input', { class: `field__input ${cls}`, attrs: { type: 'text', value } });
    input.addEventListener('change', () => {
      const stored = rule(input.value);
      set(stored);
      if (input.value !== stored) input.value = stored;
      edited();
      render();
    });
    return labelled(text, input);
  };
  const stepTitle = (step) => {
    const known = ['open', 'run', 'close_game', 'block', 'mouse_speed', 'mouse_wander', 'delay'];
    return known.includes(step?.kind) ? t(`roulette.step.kind.${step.kind}`) : stepSummary(step);
  };
  // The fields of one step, with the limits of its kind.
  const stepFields = (option, step, i) => {
    const seconds = (min, max, fallback) =>
      number(t('roulette.step.seconds'), step.seconds ?? fallback, { min: String(min), max: String(max), step: '1', 'data-field': 'seconds' }, (v) => rules.integer(v, min, max, fallback), (v) => (step.seconds = v));
    switch (step?.kind) {
      case 'open': {
        const url = String(step.url ?? '');
        const address = url.startsWith(STEAM_INSTALL)
          ? textField(t('roulette.step.steam_id'), url.slice(STEAM_INSTALL.length), rules.steamId, (v) => (step.url = STEAM_INSTALL + v), 'ro__steam-id')
          : textField(t('roulette.step.url'), url, (v) => String(v).trim(), (v) => (step.url = v), 'ro__url');
        return [address, check(t('roulette.step.on_game_screen'), !!step.on_game_screen, (v) => (step.on_game_screen = v))];
      }
      case 'run': {
        const browse = el('button', { class: 'btn ro__browse', attrs: { type: 'button' }, data: { action: 'pick' }, text: t('roulette.step.browse'), on: {
          click: async () => {
            if (await browseProgram(option, step)) {
              edited();
              render({ rebuild: true });
            }
          },
        } });
        const open = picking?.id === option.id && picking.index === i;
        const installed = el('button', { class: `btn ro__installed${open ? ' is-on' : ''}`, attrs: { type: 'button' }, data: { action: 'pick' }, text: t('roulette.step.installed'), on: {
          click: () => {
            picking = open ? null : { id: option.id, index: i };
            render();
          },
        } });
        let picker = null;
        if (open) {
          picker = appPicker((app) => {
            const replaced = option.steps[i];
            option.steps[i] = stepForApp(app);
            option.name = appOptionName(option, replaced, app);
            picking = null;
            edited();
            render({ rebuild: true });
          });
          picker.root.classList.add('ro__picker');
        }
        return [
          textField(t('roulette.step.path'), String(step.path ?? ''), rules.path, (v) => (step.path = v), 'ro__path'),
          textField(t('roulette.step.args'), String(step.args ?? ''), (v) => String(v), (v) => (step.args = v), 'ro__args'),
          el('div', { class: 'ro__run-buttons' }, [browse, installed]),
          picker?.root ?? null,
          check(t('roulette.step.hidden'), !!step.hidden, (v) => (step.hidden = v)),
        ];
      }
      case 'close_game':
        return [check(t('roulette.step.force'), !!step.force, (v) => (step.force = v))];
      case 'block':
        return [
          check(t('roulette.step.keyboard'), !!step.keyboard, (v) => (step.keyboard = v)),
          check(t('roulette.step.mouse'), !!step.mouse, (v) => (step.mouse = v)),
          seconds(1, 120, 20),
        ];
      case 'mouse_speed':
        return [
          number(t('roulette.step.speed'), step.speed ?? 10, { min: '1', max: '20', step: '1', 'data-field': 'speed' }, (v) => rules.integer(v, 1, 20, 10), (v) => (step.speed = v)),
          seconds(1, 300, 20),
        ];
      case 'mouse_wander':
        return [
          seconds(1, 60, 5),
          number(t('roulette.step.range'), step.range ?? 600, { min: '50', max: '3000', step: '1', 'data-field': 'range' }, (v) => rules.integer(v, 50, 3000, 600), (v) => (step.range = v)),
        ];
      case 'delay':
        return [
          number(t('roulette.step.seconds'), (Number(step.ms) || 0) / 1000, { min: '0', max: '60', step: '0.1', 'data-field': 'delay' }, rules.delayMs, (v) => (step.ms = v), (ms) => ms / 1000),
        ];
      default:
        return [el('p', { class: 'panel__hint ro__other', text: t('roulette.ed.other') })];
    }
  };

  // What the rows are made of, beyond what a row updates in place: which options in which order,
  // the open one and its editor's parts, and the key actions its list offers. While this stays
  // the same an edit changes the rows in place, so the control under the pointer stays the one
  // that was pressed.
  let drawnShape = null;
  const filtering = {}; // the key of a filter pass waiting for a press to end
  const shapeOf = (options, keys) => {
    const open = options.find((o) => o.id === openId);
    const steps = (Array.isArray(open?.steps) ? open.steps : []).map((step) => [step?.kind, step?.kind === 'open' && String(step.url ?? '').startsWith(STEAM_INSTALL)]);
    return JSON.stringify([
      options.map((o) => o.id),
      open ? open.id : null,
      steps,
      picking,
      open ? keys.map((k) => [k.id, k.label, k.game, k.action.enabled === false]) : null,
    ]);
  };
  // The parts of the rows that an edit may change without changing what the rows are made of.
  const setText = (node, text) => {
    if (node && node.textContent !== text) node.textContent = text;
  };
  const updateRows = (options, keys, chances) => {
    const active = document.activeElement;
    const byRow = new Map();
    for (const o of options) if (!byRow.has(o.id)) byRow.set(o.id, o);
    for (const row of list.children) {
      const option = byRow.get(row.dataset.id);
      if (!option) continue;
      row.querySelector(':scope > .switch')?.setAttribute('aria-checked', String(option.enabled !== false));
      setText(row.querySelector(':scope > .ro__name'), option.name || t('roulette.opt.unnamed'));
      const safe = row.querySelector(':scope > .ro__safe');
      if (safe) {
        setText(safe, option.safe_only ? '🛡' : '');
        if (option.safe_only) safe.title = t('roulette.opt.safe_mark');
        else safe.removeAttribute('title');
      }
      setText(row.querySelector(':scope > .ro__summary'), summary(option, keys));
      const weight = row.querySelector(':scope > .ro__weight');
      if (weight && weight !== active) weight.value = String(option.weight ?? 10);
      const cooldown = row.querySelector(':scope > .ro__cooldown');
      if (cooldown && cooldown !== active) cooldown.value = String(option.cooldown_s ?? 0);
      setText(row.querySelector(':scope > .ro__status'), status(option, chances));
    }
  };

  const render = ({ focus, rebuild: anew = false } = {}) => {
    const r = view();
    if (!r) return;
    on.setAttribute('aria-checked', String(!!r.enabled));
    announce.setAttribute('aria-checked', String(r.chat_announce !== false));
    vote.setAttribute('aria-checked', String(!!r.vote));
    const active = document.activeElement;
    if (active !== amount.input) amount.input.value = String(r.amount ?? 300);
    if (active !== spin.input) spin.input.value = String(r.spin_s ?? 12);
    if (active !== chatText.input) chatText.input.value = r.chat_text ?? t('roulette.chat.text_default');
    if (active !== chatCommand.input) chatCommand.input.value = r.chat_command ?? '';
    if (active !== commandPause.input) commandPause.input.value = String(r.chat_command_cooldown_s ?? 30);
    if (active !== voteSeconds.input) voteSeconds.input.value = String(r.vote_s ?? 30);
    if (active !== voteCount.input) voteCount.input.value = String(r.vote_count ?? 3);
    for (const chip of modeChips) chip.classList.toggle('is-on', chip.dataset.mode === (r.mode ?? 'wheel'));
    for (const chip of filters) chip.classList.toggle('is-on', chip.id === `rl-filter-${filter}`);

    const keys = keyList();
    const cents = Math.round(Number(r.amount ?? 300) * 100);
    const clashing = keys.filter((k) => k.action.enabled && k.action.amount_on && Math.round(Number(k.action.min_amount) * 100) === cents);
    clash.hidden = !r.enabled || clashing.length === 0;
    clash.textContent = clash.hidden ? '' : t('roulette.amount_clash', { names: clashing.map((k) => actionName(k.action, k.game)).join(', ') });
    voteNeed.hidden = server.vote_ok !== false;
    // Without any sign-in the hint asks for one, not for a new one.
    const login = cfg()?.twitch_auth?.login;
    voteNeed.dataset.i18n = typeof login === 'string' && login !== '' ? 'roulette.vote.need' : 'roulette.vote.need_login';
    voteNeed.textContent = t(voteNeed.dataset.i18n);
    adminHint.hidden = admin !== false;

    if (urlFailed) {
      stageUrl.value = boardUrl.value = '';
      stageUrl.placeholder = boardUrl.placeholder = t('roulette.obs.unavailable');
    } else if (url === '') {
      stageUrl.value = boardUrl.value = '';
      stageUrl.placeholder = boardUrl.placeholder = t('roulette.obs.down');
    } else if (url) {
      stageUrl.value = url;
      boardUrl.value = url + '&view=list';
    }

    countLine(r.options);
    const chances = server.chances ?? localChances(r.options);
    updateRows(r.options, keys, chances);
    const shape = shapeOf(r.options, keys);
    if (anew || shape !== drawnShape) {
      redrawKeeping(
        list,
        () => {
          const now = view();
          if (!now) return;
          const nowKeys = keyList();
          drawnShape = shapeOf(now.options, nowKeys);
          const nowChances = server.chances ?? localChances(now.options);
          list.replaceChildren(...now.options.map((o) => optionRow(o, nowKeys, nowChances)));
          applyFilter();
        },
        { focus },
      );
    } else {
      // Hiding rows moves those below: not while a button is pressed on one.
      afterPress(filtering, applyFilter);
    }
  };
  // Search and filter hide rows rather than rebuild them: a keystroke costs a pass over the list.
  const applyFilter = () => {
    const r = view();
    if (!r) return;
    const shown = new Set(shownOptions(r.options, keyList()).map((o) => o.id));
    for (const row of list.children) row.hidden = !shown.has(row.dataset.id);
  };
  const countLine = (options) => {
    const ready = options.filter(drawable).length;
    count.textContent = t('roulette.count', { all: options.length, on: options.filter((o) => o.enabled !== false).length, ready });
  };
  // The clock's tick: the countdowns and the count move, the rows stay, so a field being typed in
  // keeps its text and focus. Rows are rebuilt only when an option starts or ends cooling and
  // nothing in the list is being edited.
  let rebuild = false;
  const tick = (changed) => {
    const r = view();
    if (!r) return;
    rebuild ||= changed;
    const editing = list.contains(document.activeElement) && document.activeElement.matches('input, select, textarea');
    if (rebuild && !editing) {
      rebuild = false;
      render();
      return;
    }
    countLine(r.options);
    const chances = server.chances ?? localChances(r.options);
    for (const row of list.querySelectorAll('.ro')) {
      const option = r.options.find((o) => o.id === row.dataset.id);
      const cell = row.querySelector('.ro__status');
      if (option && cell) cell.textContent = status(option, chances);
    }
  };

  // The options cooling down when the server's chances were last had: the chances hold until that
  // set changes (one starts or ends cooling), then the tab counts them itself.
  let coolingSeen = new Set();
  const coolingNow = () => new Set((view()?.options ?? []).filter(cooling).map((o) => o.id));
  const applyState = (state, full) => {
    server = { fight: !!state?.fight, vote_ok: state?.vote_ok !== false, chances: state?.chances ?? null };
    if (full) {
      url = typeof state?.url === 'string' ? state.url : '';
      urlFailed = false;
      admin = typeof state?.admin === 'boolean' ? state.admin : null;
      setCooldowns(state?.cooldowns);
    }
    coolingSeen = coolingNow();
  };
  const refresh = async (full = true) => {
    await loadCatalogues();
    try {
      applyState(await invoke('roulette_state'), full);
    } catch {
      if (full) {
        urlFailed = true;
        admin = null;
      }
    }
    render();
  };

  listen('roulette', (payload) => {
    if (payload?.cooldowns) {
      setCooldowns(payload.cooldowns);
      server.chances = null;
      coolingSeen = coolingNow();
    }
    if (payload?.ev === 'spin') last.textContent = t('roulette.last', { name: String(payload.name ?? '') });
    render();
  });

  const start = () => {
    stop();
    timers.push(setInterval(() => {
      const now = coolingNow();
      const changed = now.size !== coolingSeen.size || [...now].some((id) => !coolingSeen.has(id));
      if (changed) server.chances = null;
      coolingSeen = now;
      tick(changed);
    }, 1000));
    timers.push(setInterval(() => {
      if ((view()?.options ?? []).some((o) => o.enabled !== false && o.safe_only)) refresh(false);
    }, 4000));
  };
  const stop = () => {
    for (const timer of timers) clearInterval(timer);
    timers = [];
  };

  const pane = byId('pane-roulette');
  const panel = el('div', { class: 'rl' }, [
    el('section', { class: 'panel' }, [
      on, amount.label, clash, spin.label,
      el('span', { class: 'field__label', data: { i18n: 'roulette.mode_label' } }), modes,
      announce, chatText.label, chatCommand.label, commandPause.label,
      vote, voteNeed, voteSeconds.label, voteCount.label,
    ]),
    el('section', { class: 'panel' }, [
      el('h2', { class: 'panel__title', data: { i18n: 'roulette.obs.title' } }),
      el('label', { class: 'field' }, [el('span', { class: 'field__label', data: { i18n: 'roulette.obs.stage' } }), stageUrl, copyStage]),
      el('label', { class: 'field' }, [el('span', { class: 'field__label', data: { i18n: 'roulette.obs.board' } }), boardUrl, copyBoard]),
      testButton, resetButton, result, last,
    ]),
    el('section', { class: 'panel' }, [
      el('h2', { class: 'panel__title', data: { i18n: 'roulette.options' } }),
      adminHint,
      count, searchField,
      el('div', { class: 'rl-tools' }, [el('div', { class: 'chips' }, filters), allOn, allOff]),
      el('div', { class: 'rl-tools' }, [template, add]),
      list,
    ]),
  ]);
  pane.replaceChildren(panel);
  translateElements(pane);
  render();
  return { refresh, render, start, stop };
}

let tabPane = null;
let visible = null;

registerPane('roulette', {
  build(services) {
    tabPane = buildRoulette(services);
    // The timers run only while the tab is shown.
    const pane = byId('pane-roulette');
    visible = new MutationObserver(() => {
      if (pane.hidden) tabPane.stop();
    });
    visible.observe(pane, { attributes: true, attributeFilter: ['hidden'] });
  },
  show() {
    tabPane?.refresh();
    tabPane?.start();
  },
  config() {
    tabPane?.render();
  },
  language() {
    tabPane?.render({ rebuild: true });
  },
});
