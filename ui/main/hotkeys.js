// Hotkeys as the settings hold them ("Ctrl+Shift+End") and a button that takes a new one from the
// keyboard. The key part is the browser's key code, written the short way the back end also reads
// ("A" for KeyA, "5" for Digit5), so the setting means the same key on every keyboard layout.
import { el } from './dom.js';
import { t } from './i18n.js';

const MODIFIERS = [
  ['ctrlKey', 'Ctrl'],
  ['altKey', 'Alt'],
  ['shiftKey', 'Shift'],
  ['metaKey', 'Super'],
];
const MODIFIER_CODES = /^(Control|Alt|Shift|Meta|OS)(Left|Right)?$|^(AltGraph|Fn|FnLock|Hyper|Super)$/;

// The setting's key for a key code, or null for a key that is no hotkey (modifiers, unknown keys).
export function keyOfCode(code) {
  const text = String(code ?? '');
  if (!text || MODIFIER_CODES.test(text) || text === 'Unidentified') return null;
  const letter = /^Key([A-Z])$/.exec(text);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(text);
  if (digit) return digit[1];
  return text;
}

// A letter, digit or punctuation key pressed alone would be taken from every program while one
// types; those need a modifier. Function keys, the numpad and the navigation keys may stand alone.
const typesText = (key) => key.length === 1 || /^(Minus|Equal|Bracket|Backslash|Semicolon|Quote|Backquote|Comma|Period|Slash|Space|IntlBackslash|Enter|Tab|Backspace)/.test(key);

// The hotkey a key press makes: {keys} or {error: catalogue key}; null while only modifiers are down.
export function hotkeyFromEvent(event) {
  const key = keyOfCode(event.code);
  if (key === null) return null;
  const mods = MODIFIERS.filter(([flag]) => event[flag]).map(([, name]) => name);
  if (mods.length === 0 && typesText(key)) return { error: 'setup.keys.need_mod' };
  return { keys: [...mods, key].join('+') };
}

// For the eye: "Ctrl + Shift + End"; the empty setting reads as "not set".
export function hotkeyText(keys) {
  const text = String(keys ?? '').trim();
  if (!text) return t('setup.keys.none');
  return text
    .split('+')
    .map((part) => part.trim())
    .join(' + ');
}

// A button showing the hotkey `get()`; a click listens for the next combination and hands it to
// `set(keys)`. Escape gives up, Backspace or Delete alone clears the hotkey. `note(key|null)`
// receives what to tell the streamer meanwhile.
export function hotkeyButton({ id, name, get, set, note = () => {} }) {
  const button = el('button', {
    class: 'hk-btn',
    id,
    attrs: { type: 'button', 'aria-pressed': 'false' },
    data: name ? { hk: name } : {},
  });
  let listening = false;
  const render = () => {
    button.setAttribute('aria-pressed', String(listening));
    button.classList.toggle('is-listening', listening);
    button.textContent = listening ? t('setup.keys.press') : hotkeyText(get());
  };
  const stop = () => {
    listening = false;
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('blur', cancel);
    render();
  };
  const cancel = () => {
    note(null);
    stop();
  };
  function onKey(event) {
    event.preventDefault();
    event.stopPropagation();
    const plain = !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey;
    if (plain && event.code === 'Escape') return cancel();
    if (plain && (event.code === 'Backspace' || event.code === 'Delete')) {
      set('');
      note(null);
      return stop();
    }
    const made = hotkeyFromEvent(event);
    if (made === null) return;
    if (made.error) return note(made.error);
    set(made.keys);
    note(null);
    stop();
  }
  button.addEventListener('click', () => {
    if (listening) return cancel();
    listening = true;
    note('setup.keys.hint');
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', cancel);
    render();
  });
  button.render = render;
  render();
  return button;
}
