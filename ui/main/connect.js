// The connection tab's smaller panels: where the widget link is found, the queue and safety
// settings, the hotkeys, closing into the tray and the monitors whose brightness can change.
import { invoke } from '../lib/ipc.js';
import { byId, el, errorText } from './dom.js';
import { openHelp } from './help.js';
import { hotkeyButton } from './hotkeys.js';
import { t } from './i18n.js';
import { liveSettingsChanged } from './live.js';
import { reset as resetTours } from './tours.js';
import { registerPane } from './panes.js';

let services = null;
const renders = [];

const title = (key) => el('h2', { class: 'panel__title', data: { i18n: key } });
const hint = (key) => el('p', { class: 'panel__hint', data: { i18n: key } });

// ---- Where the widget link is --------------------------------------------------------------------

function stepsHow() {
  return el('div', { class: 'steps-how' }, [
    el('h3', { class: 'steps-how__title', data: { i18n: 'setup.how.title' } }),
    el(
      'ol',
      { class: 'steps-how__list' },
      ['setup.how.s1', 'setup.how.s2', 'setup.how.s3'].map((key) => el('li', { data: { i18n: key } })),
    ),
  ]);
}

// ---- Queue and safety ------------------------------------------------------------------------------

// Whole numbers in a range; anything else leaves the setting as it was and marks the field.
const NUMBERS = [
  { key: 'gap_ms', id: 'gap-ms', label: 'setup.queue.gap', unit: 'setup.queue.ms', min: 0, max: 60000 },
  { key: 'max_queue', id: 'max-queue', label: 'setup.queue.max', unit: 'setup.queue.jobs', min: 1, max: 1000 },
  { key: 'game_wait_s', id: 'game-wait', label: 'setup.queue.wait', unit: 'setup.queue.s', min: 0, max: 3600 },
];

export function wholeIn(text, min, max) {
  const raw = String(text ?? '').trim();
  if (!/^\d+$/.test(raw)) return null;
  const value = Number(raw);
  return Number.isSafeInteger(value) && value >= min && value <= max ? value : null;
}

function numberField({ key, id, label, unit, min, max }) {
  const input = el('input', {
    class: 'field__input field__input--num',
    id,
    attrs: { type: 'text', inputmode: 'numeric', autocomplete: 'off', spellcheck: 'false' },
  });
  const render = () => {
    const value = services.cfg()?.[key];
    if (document.activeElement !== input) input.value = value === undefined ? '' : String(value);
    input.removeAttribute('aria-invalid');
  };
  input.addEventListener('input', () => {
    const value = wholeIn(input.value, min, max);
    if (value === null) {
      input.setAttribute('aria-invalid', 'true');
      return;
    }
    input.removeAttribute('aria-invalid');
    const config = services.cfg();
    if (!config || config[key] === value) return;
    config[key] = value;
    services.commit();
  });
  // Leaving the field shows what is kept.
  input.addEventListener('blur', render);
  renders.push(render);
  return el('label', { class: 'field field--num' }, [
    el('span', { class: 'field__label', data: { i18n: label } }),
    el('span', { class: 'field__with-unit' }, [
      input,
      el('span', { class: 'field__unit', data: { i18n: unit } }),
    ]),
    el('span', { class: 'field__range', text: `${min}–${max}` }),
  ]);
}

function queuePanel() {
  return el('section', { class: 'panel', id: 'gap' }, [
    title('setup.queue.title'),
    hint('setup.queue.hint'),
    el('div', { class: 'field-row' }, NUMBERS.map(numberField)),
  ]);
}

// ---- Hotkeys -----------------------------------------------------------------------------------------

const HOTKEYS = [
  { id: 'kill-capture', label: 'setup.keys.stop', get: (c) => c.kill_hotkey, put: (c, v) => (c.kill_hotkey = v) },
  {
    id: 'voice-toggle-capture',
    label: 'setup.keys.voice',
    get: (c) => c.tts?.toggle_hotkey,
    put: (c, v) => ((c.tts ??= {}).toggle_hotkey = v),
  },
  {
    id: 'voice-skip-capture',
    label: 'setup.keys.skip',
    get: (c) => c.tts?.skip_hotkey,
    put: (c, v) => ((c.tts ??= {}).skip_hotkey = v),
  },
];

function hotkeysPanel() {
  const note = el('p', { class: 'panel__note', attrs: { role: 'status', 'aria-live': 'polite' } });
  const tell = (key) => {
    if (key) note.dataset.i18n = key;
    else delete note.dataset.i18n;
    note.textContent = key ? t(key) : '';
  };
  const rows = HOTKEYS.map(({ id, label, get, put }) => {
    const button = hotkeyButton({
      id,
      get: () => get(services.cfg() ?? {}) ?? '',
      set: (keys) => {
        const config = services.cfg();
        if (!config) return;
        put(config, keys);
        services.commit();
        liveSettingsChanged();
      },
      note: tell,
    });
    renders.push(button.render);
    return el('div', { class: 'hk-row' }, [el('span', { class: 'hk-row__label', data: { i18n: label } }), button]);
  });
  return el('section', { class: 'panel hk-panel' }, [title('setup.keys.title'), ...rows, note]);
}

// ---- The tray --------------------------------------------------------------------------------------------

function trayPanel() {
  const toggle = el('button', { class: 'switch', id: 'to-tray', attrs: { type: 'button', role: 'switch' } }, [
    el('span', { class: 'switch__track', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'switch__knob' })]),
    el('span', { class: 'switch__label', data: { i18n: 'setup.tray.switch' } }),
  ]);
  // The back end's default is on.
  const on = () => services.cfg()?.close_to_tray !== false;
  const render = () => toggle.setAttribute('aria-checked', String(on()));
  toggle.addEventListener('click', () => {
    const config = services.cfg();
    if (!config) return;
    config.close_to_tray = !on();
    services.commit();
    render();
  });
  renders.push(render);
  return el('section', { class: 'panel tray-panel' }, [title('setup.tray.title'), toggle, hint('setup.tray.hint')]);
}

// ---- Monitor brightness ---------------------------------------------------------------------------------------

function ddcPanel() {
  const result = el('p', { class: 'panel__note', id: 'ddc-result', attrs: { role: 'status', 'aria-live': 'polite' } });
  let shown = null; // {key, count} of the last answer, kept for a language change
  const render = () => {
    if (!shown) return;
    result.textContent = shown.text ?? t(shown.key, { count: shown.count });
  };
  let asked = 0;
  const find = async () => {
    const seq = ++asked;
    button.disabled = true;
    shown = { key: 'setup.ddc.looking' };
    render();
    try {
      const count = Number(await invoke('ddc_monitors')) || 0;
      if (seq === asked) shown = count > 0 ? { key: 'setup.ddc.found', count } : { key: 'setup.ddc.none' };
    } catch (error) {
      if (seq === asked) shown = { text: errorText(error) };
    } finally {
      if (seq === asked) button.disabled = false;
    }
    render();
  };
  const button = el('button', {
    class: 'btn',
    id: 'ddc',
    attrs: { type: 'button' },
    data: { i18n: 'setup.ddc.find' },
    on: { click: find },
  });
  renders.push(render);
  return el('section', { class: 'panel ddc-panel' }, [title('setup.ddc.title'), hint('setup.ddc.hint'), button, result]);
}

// ---- Tours ------------------------------------------------------------------------------------------------

// The progress as the settings keep it; created when the copy has none.
function tutor() {
  const config = services.cfg();
  if (!config) return null;
  if (config.tutor === null || typeof config.tutor !== 'object' || Array.isArray(config.tutor)) {
    config.tutor = { done: {}, off: false };
  }
  return config.tutor;
}

function toursPanel() {
  const auto = el('button', { class: 'switch', id: 'tutor-auto', attrs: { type: 'button', role: 'switch' } }, [
    el('span', { class: 'switch__track', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'switch__knob' })]),
    el('span', { class: 'switch__label', data: { i18n: 'setup.tutor.auto' } }),
  ]);
  const render = () => auto.setAttribute('aria-checked', String(services.cfg()?.tutor?.off !== true));
  auto.addEventListener('click', () => {
    const progress = tutor();
    if (!progress) return;
    progress.off = !progress.off;
    services.commit();
    render();
  });
  const reset = el('button', {
    class: 'btn',
    id: 'tutor-reset',
    attrs: { type: 'button' },
    data: { i18n: 'setup.tutor.reset' },
    on: {
      click: () => {
        if (!services.cfg()) return;
        resetTours();
        render();
      },
    },
  });
  const help = el('button', {
    class: 'btn',
    id: 'help-open',
    attrs: { type: 'button' },
    data: { i18n: 'setup.tutor.help' },
    on: { click: () => openHelp(services.tab()) },
  });
  renders.push(render);
  return el('section', { class: 'panel tutor-panel' }, [
    title('setup.tutor.title'),
    auto,
    el('div', { class: 'tutor-panel__row' }, [reset, help]),
  ]);
}

const renderAll = () => {
  for (const render of renders) render();
};

registerPane('setup', {
  build(given) {
    services = given;
    const pane = byId('pane-setup');
    byId('da-panel')?.append(stepsHow());
    const appearance = pane.querySelector('.setup-appearance');
    const panels = [queuePanel(), hotkeysPanel(), trayPanel(), toursPanel(), ddcPanel()];
    if (appearance) appearance.before(...panels);
    else pane.append(...panels);
    renderAll();
  },
  config: renderAll,
  language: renderAll,
});
