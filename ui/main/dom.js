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

// ---- The place in the page
// A rebuilt list puts its rows back from scratch: the scroll is clamped while the page is shorter,
// and rows that lay or paint only in sight (content-visibility) stand at their placeholder size
// until they are seen again. What the streamer looks at is pinned instead: the focused control when
// it is in sight and survives the redraw, else the rows around it, else the first row in sight.
const pending = new WeakMap(); // container -> the token of its latest redraw still settling

// Whether a list is in sight, as the browser last found it after drawing a frame: asking the
// layout itself would lay the page out again, for a tab just shown as for one in sight.
const sighted = new WeakMap(); // container -> in sight at the last frame
const watcher = new IntersectionObserver((entries) => {
  for (const entry of entries) sighted.set(entry.target, entry.isIntersecting);
});
function inSight(container) {
  if (!sighted.has(container)) {
    sighted.set(container, false);
    watcher.observe(container);
  }
  return container.isConnected && sighted.get(container);
}

function scrollerOf(node) {
  for (let n = node.parentElement; n; n = n.parentElement) {
    const { overflowY } = getComputedStyle(n);
    if (overflowY === 'auto' || overflowY === 'scroll') return n;
  }
  return document.scrollingElement ?? document.documentElement;
}

// Rows are the elements with a data attribute naming them (`data-id` unless told): `rows` is
// {selector, name}, name being that attribute's dataset key.
const rowsBy = (attribute) => ({ selector: `[data-${attribute}]`, name: attribute.replace(/-([a-z])/g, (_, c) => c.toUpperCase()) });
const rowKey = (rows, row) => ({ id: row.dataset[rows.name], tag: row.tagName, cls: row.classList[0] ?? '' });
const findRow = (container, rows, key) =>
  [...container.querySelectorAll(rows.selector)].find((n) => n.dataset[rows.name] === key.id && n.tagName === key.tag && (n.classList[0] ?? '') === key.cls);

// The rows next to `row` in its list, skipping those hidden by a filter.
function neighbour(rows, row, step) {
  for (let n = step < 0 ? row.previousElementSibling : row.nextElementSibling; n; n = step < 0 ? n.previousElementSibling : n.nextElementSibling) {
    if (n.matches(rows.selector) && !n.hidden) return n;
  }
  return null;
}

function viewOf(scroller) {
  if (scroller === document.scrollingElement || scroller === document.documentElement) return { top: 0, bottom: window.innerHeight };
  const box = scroller.getBoundingClientRect();
  return { top: box.top, bottom: box.bottom };
}

// What to pin, each with a way to find it after the redraw and its top before, best first.
function anchorsOf(container, rows, scroller, active, activeKey) {
  const view = viewOf(scroller);
  const inSight = (node) => {
    const box = node.getBoundingClientRect();
    return box.height > 0 && box.bottom > view.top && box.top < view.bottom;
  };
  const anchors = [];
  const pin = (node, find) => anchors.push({ find, top: node.getBoundingClientRect().top });
  if (active && active !== document.body && scroller.contains(active) && inSight(active)) {
    if (!container.contains(active)) pin(active, () => (active.isConnected ? active : null));
    else {
      pin(active, () => (active.isConnected ? active : activeKey ? findField(container, activeKey) : null));
      const row = active.closest(rows.selector);
      if (row && container.contains(row)) {
        // A deleted row leaves the one above it where it was, or the one below when it was the first.
        for (const node of [row, neighbour(rows, row, -1), neighbour(rows, row, 1)]) {
          if (node) {
            const key = rowKey(rows, node);
            pin(node, () => findRow(container, rows, key));
          }
        }
      }
    }
  }
  for (const row of container.querySelectorAll(rows.selector)) {
    if (!row.hidden && inSight(row)) {
      const key = rowKey(rows, row);
      pin(row, () => findRow(container, rows, key));
      break;
    }
  }
  return anchors;
}

// Moves `scroller` so that the first anchor still in the page stands where it stood; true when one
// was found. A page too short for that keeps room at the end of `container`.
function pinAnchor(container, scroller, anchors) {
  for (const anchor of anchors) {
    const node = anchor.find();
    if (!node?.isConnected) continue;
    const moved = node.getBoundingClientRect().top - anchor.top;
    if (Math.abs(moved) >= 0.5) scroller.scrollTop += moved;
    // The page ended too soon to scroll that far: what went at its end is kept as room.
    const short = node.getBoundingClientRect().top - anchor.top;
    if (short >= 0.5 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) {
      keepRoom(container, scroller, Math.ceil(short));
      scroller.scrollTop += short;
    }
    anchor.top = node.getBoundingClientRect().top;
    anchors.splice(0, anchors.length, anchor);
    return true;
  }
  return false;
}

// The sizes the rows had, given to the rows that replace them as their placeholder: a row out of
// sight is then laid out as tall as it was, not at the style's guess.
function rowSizes(container, rows) {
  const sizes = new Map();
  // Rows of one kind (their classes) share their style: it is read once per kind.
  const frames = new Map();
  const frameOf = (row) => {
    const kind = row.className;
    if (!frames.has(kind)) {
      const style = getComputedStyle(row);
      // The placeholder stands for the content: the padding and the border come on top of it.
      const frame = ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'].reduce((sum, side) => sum + (parseFloat(style[side]) || 0), 0);
      frames.set(kind, style.contentVisibility === 'auto' ? frame : null);
    }
    return frames.get(kind);
  };
  for (const row of container.querySelectorAll(rows.selector)) {
    const frame = frameOf(row);
    if (frame === null) continue;
    const height = row.getBoundingClientRect().height - frame;
    if (height > 0) sizes.set(`${row.classList[0] ?? ''} ${row.dataset[rows.name]}`, height);
  }
  return sizes;
}

function keepSizes(container, rows, sizes) {
  if (!sizes.size) return;
  for (const row of container.querySelectorAll(rows.selector)) {
    const height = sizes.get(`${row.classList[0] ?? ''} ${row.dataset[rows.name]}`);
    if (height !== undefined) row.style.setProperty('contain-intrinsic-height', `auto ${height}px`);
  }
}

// ---- A press waiting for its click
// A click fires only when the button is released over the element it was pressed on. A redraw
// between the two (the blur of the field just typed in commits it, a "config" event comes) would
// replace the row under the pointer and the click would go nowhere: such work waits until the
// click has landed, the latest of each kind replacing the one before.
let pressed = false;
const waiting = new Map(); // key -> the work to run once the button is up
function release() {
  pressed = false;
  // The click follows the release in the same task: what waited runs after it.
  setTimeout(() => {
    if (pressed) return;
    const work = [...waiting.values()];
    waiting.clear();
    for (const run of work) run();
  });
}
window.addEventListener('pointerdown', () => (pressed = true), true);
window.addEventListener('pointerup', release, true);
window.addEventListener('pointercancel', release, true);
// A release the page never saw (the window lost the pointer meanwhile).
window.addEventListener('blur', () => pressed && release());
window.addEventListener('pointermove', (e) => pressed && e.buttons === 0 && release(), true);

// Runs `work` now, or once the pointer's button is released and its click handled; a later call
// with the same `key` before then replaces it.
export function afterPress(key, work) {
  if (!pressed) {
    waiting.delete(key);
    work();
    return;
  }
  waiting.set(key, work);
}

// ---- Room kept at the end of the page
// A row deleted at the very end of the page leaves the page shorter than the view needs: the
// browser would pull everything down by what went. The list keeps that room below its rows
// instead, and gives it back as the streamer scrolls up, never more than lies out of sight.
const kept = new WeakMap(); // container -> the room it keeps, in px

function keepRoom(container, scroller, room) {
  const had = kept.get(container) ?? 0;
  const page = scroller === document.scrollingElement || scroller === document.documentElement;
  const events = page ? window : scroller;
  if (!had) {
    const giveBack = () => {
      const left = kept.get(container) ?? 0;
      if (!left || !container.isConnected) return;
      // What may go without moving anything: the distance still to scroll down.
      const slack = scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop;
      const next = Math.max(0, Math.floor(left - Math.max(0, slack)));
      if (next === left) return;
      setRoom(container, next);
      if (!next) events.removeEventListener('scroll', giveBack);
    };
    events.addEventListener('scroll', giveBack, { passive: true });
  }
  setRoom(container, had + room);
}

const basePadding = new WeakMap(); // container -> its own bottom padding, in px
function setRoom(container, room) {
  if (!basePadding.has(container)) basePadding.set(container, parseFloat(getComputedStyle(container).paddingBottom) || 0);
  if (room > 0) {
    kept.set(container, room);
    container.style.paddingBottom = `${basePadding.get(container) + room}px`;
  } else {
    kept.delete(container);
    basePadding.delete(container);
    container.style.removeProperty('padding-bottom');
  }
}

// Runs `redraw`, which rebuilds what `container` holds, and puts the field being typed in back and
// the view where it was. `focus`, when given, names the control to type in next (the first field
// of an item just added): it takes the focus and is brought into sight. `rowKey` is the data
// attribute that names a row ("id" unless told). While a pointer's button is down the redraw waits
// for the click (see afterPress).
export function redrawKeeping(container, redraw, options = {}) {
  afterPress(container, () => redrawNow(container, redraw, options));
}

function redrawNow(container, redraw, { focus, rowKey: attribute = 'id' } = {}) {
  const active = document.activeElement;
  const isField = active && active !== container && container.contains(active) && active.matches(FIELDS);
  if (!inSight(container)) {
    // Nothing of it is in sight (its tab hidden or just shown, or scrolled away): no view to keep,
    // and no layout to force for one.
    if (isField) redrawField(container, redraw, active);
    else redraw();
    const target = focus?.();
    if (target?.isConnected) {
      target.focus({ preventScroll: true });
      if (target.matches('input[type=text], input:not([type]), textarea')) target.select();
      target.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    }
    return;
  }
  const scroller = scrollerOf(container);
  const rows = rowsBy(attribute);
  const anchors = anchorsOf(container, rows, scroller, active, isField ? fieldKey(container, active) : null);
  const sizes = rowSizes(container, rows);
  const scrolled = [];
  for (let n = isField ? active.parentElement : container; n; n = n.parentElement) if (n.scrollTop || n.scrollLeft) scrolled.push([n, n.scrollTop, n.scrollLeft]);
  if (isField) redrawField(container, redraw, active);
  else redraw();
  keepSizes(container, rows, sizes);
  for (const [n, top, left] of scrolled) {
    n.scrollTop = top;
    n.scrollLeft = left;
  }
  const settle = () => {
    pinAnchor(container, scroller, anchors);
    const target = focus?.();
    if (target?.isConnected && document.activeElement === target) {
      target.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      for (const anchor of anchors) anchor.top = anchor.find()?.getBoundingClientRect().top ?? anchor.top;
    }
  };
  const target = focus?.();
  if (target?.isConnected) {
    target.focus({ preventScroll: true });
    // A new item's first text stands in for the streamer's own: what is typed replaces it.
    if (target.matches('input[type=text], input:not([type]), textarea')) target.select();
  }
  settle();
  // Rows that paint only in sight take their real size a frame or two later: pinned again then,
  // unless the streamer has scrolled or clicked meanwhile.
  const token = {};
  pending.set(container, token);
  const own = () => {
    if (pending.get(container) === token) pending.delete(container);
  };
  window.addEventListener('wheel', own, { capture: true, once: true, passive: true });
  window.addEventListener('pointerdown', own, { capture: true, once: true, passive: true });
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      window.removeEventListener('wheel', own, { capture: true });
      window.removeEventListener('pointerdown', own, { capture: true });
      if (pending.get(container) !== token) return;
      pending.delete(container);
      settle();
    }),
  );
}

// The redraw under a field being typed in: the field that takes its place gets what was typed but
// not committed, the focus and the caret.
function redrawField(container, redraw, active) {
  const key = fieldKey(container, active);
  const typed = typing.has(active) ? active.value : null;
  const selection = selectionOf(active);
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
}
