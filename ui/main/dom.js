// Building elements without ever parsing markup: every text that reaches the page (log lines,
// names, error texts from the back end) goes in as text, so a "<img onerror=...>" stays letters.

// el('button', { class: 'x', id: 'y', attrs: { 'aria-label': '...' }, text: '...', on: { click } }, children)
export function el(tag, options = {}, children = []) {
  const node = document.createElement(tag);
  if (options.class) node.className = options.class;
  if (options.id) node.id = options.id;
  if (options.text !== undefined) node.textContent = String(options.text);
  for (const [name, value] of Object.entries(options.attrs ?? {})) {
    if (value !== undefined && value !== null && value !== false) node.setAttribute(name, String(value));
  }
  for (const [name, value] of Object.entries(options.data ?? {})) node.dataset[name] = String(value);
  for (const [type, handler] of Object.entries(options.on ?? {})) node.addEventListener(type, handler);
  for (const child of children) if (child) node.append(child);
  return node;
}

export const byId = (id) => document.getElementById(id);

// The text of a rejected command: the channel rejects with the back end's error text.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Copies a read-only field's text, through the clipboard or, where the page may not use it, by the
// selection. False when nothing was copied: the field is empty, or neither way took it (the text
// stays selected for the streamer's own copy).
export async function copyField(input) {
  if (!input.value) return false;
  try {
    await navigator.clipboard.writeText(input.value);
    return true;
  } catch {
    input.select();
    try {
      return document.execCommand?.('copy') === true;
    } catch {
      return false;
    }
  }
}

// ---- Redraws under the caret
// A list rebuilt from the settings (after a save comes back, a tick, another tab's edit) replaces
// the field being typed in. The new field takes over what was typed but not yet committed, the
// focus, the caret and the scroll, so the keys that follow land where they were aimed.
const FIELDS = 'input, select, textarea';
const typing = new WeakSet(); // fields holding typed text whose "change" has not come yet
window.addEventListener('input', (e) => typing.add(e.target), true);
window.addEventListener('change', (e) => typing.delete(e.target), true);
// A field that took over typed text gets no "change" of its own from the browser when it is left
// unedited: it is sent here, so the text is committed as the streamer's own edit would be.
window.addEventListener(
  'focusout',
  (e) => {
    const field = e.target;
    if (!typing.has(field)) return;
    setTimeout(() => {
      if (!typing.has(field)) return;
      typing.delete(field);
      field.dispatchEvent(new Event('change', { bubbles: true }));
    });
  },
  true,
);

function fieldKey(container, field) {
  if (field.id) return { id: field.id };
  const row = field.parentElement?.closest('[data-id]');
  const scope = row && container.contains(row) ? row : container;
  return { row: scope === container ? null : scope.dataset.id, index: [...scope.querySelectorAll(FIELDS)].indexOf(field), tag: field.tagName, type: field.type };
}

function findField(container, key) {
  if (key.id) return container.querySelector(`#${CSS.escape(key.id)}`);
  const scope = key.row === null ? container : [...container.querySelectorAll('[data-id]')].find((n) => n.dataset.id === key.row);
  const field = scope?.querySelectorAll(FIELDS)[key.index];
  return field && field.tagName === key.tag && field.type === key.type ? field : null;
}

const selectionOf = (field) => {
  try {
    return field.selectionStart === null ? null : [field.selectionStart, field.selectionEnd, field.selectionDirection];
  } catch {
    return null; // number fields have no caret to read
  }
};

// Runs `redraw`, which rebuilds what `container` holds, and puts the field being typed in back.
export function redrawKeeping(container, redraw) {
  const active = document.activeElement;
  if (!active || active === container || !container.contains(active) || !active.matches(FIELDS)) {
    redraw();
    return;
  }
  const key = fieldKey(container, active);
  const typed = typing.has(active) ? active.value : null;
  const selection = selectionOf(active);
  const scrolled = [];
  for (let n = active.parentElement; n; n = n.parentElement) if (n.scrollTop || n.scrollLeft) scrolled.push([n, n.scrollTop, n.scrollLeft]);
  redraw();
  const next = active.isConnected ? active : findField(container, key);
  if (!next) return;
  if (next !== active && typed !== null) {
    typing.delete(active);
    if (next.value !== typed) {
      next.value = typed;
      typing.add(next);
    }
  }
  if (document.activeElement !== next) next.focus({ preventScroll: true });
  if (selection && selectionOf(next)) {
    try {
      next.setSelectionRange(...selection);
    } catch {
      // a field of another kind took its place
    }
  }
  for (const [n, top, left] of scrolled) {
    n.scrollTop = top;
    n.scrollLeft = left;
  }
}
