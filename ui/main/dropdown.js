// The lists of every <select> of the page, drawn by the page in the theme's colours. The toolkit's
// own menu would open white in every theme and run off the screen near the bottom of a maximised
// window; this one opens below its field, or above it when there is more room there, and stays in
// the window. The <select> stays the control: its value, its "change" and "input" events and the
// keyboard's arrows on a closed list work as they always did.
import { el } from './dom.js';

const GAP = 6; // px kept between the list and the window's edges
const MIN_ROOM = 160; // below this much room under the field, the side with more room is taken

let open = null; // {select, list, items: [{node, option}], active, watch}

function place(select, list) {
  const box = select.getBoundingClientRect();
  const below = window.innerHeight - box.bottom - GAP * 2;
  const above = box.top - GAP * 2;
  list.style.maxHeight = '';
  list.style.minWidth = `${Math.round(box.width)}px`;
  const wanted = list.scrollHeight;
  const down = below >= Math.min(wanted, MIN_ROOM) || below >= above;
  const room = Math.max(0, down ? below : above);
  list.style.maxHeight = `${Math.floor(room)}px`;
  const height = Math.min(wanted, room);
  const top = down ? box.bottom + GAP : box.top - GAP - height;
  const width = list.offsetWidth;
  const left = Math.max(GAP, Math.min(box.left, window.innerWidth - GAP - width));
  list.style.transform = `translate(${Math.round(left)}px, ${Math.round(Math.max(GAP, top))}px)`;
  list.dataset.side = down ? 'below' : 'above';
}

function setActive(index, scroll = true) {
  if (!open) return;
  const { items } = open;
  if (open.active >= 0) items[open.active]?.node.classList.remove('is-active');
  open.active = index;
  const item = items[index];
  if (!item) return;
  item.node.classList.add('is-active');
  open.select.setAttribute('aria-activedescendant', item.node.id);
  if (scroll) item.node.scrollIntoView({ block: 'nearest' });
}

function choose(index) {
  if (!open) return;
  const { select, items } = open;
  const item = items[index];
  close();
  if (!item || item.option.disabled) return;
  if (select.value === item.option.value && select.selectedIndex === item.option.index) return;
  select.selectedIndex = item.option.index;
  select.dispatchEvent(new Event('input', { bubbles: true }));
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

export function close() {
  if (!open) return;
  open.watch.disconnect();
  open.list.remove();
  open.select.removeAttribute('aria-activedescendant');
  open.select.setAttribute('aria-expanded', 'false');
  open = null;
}

function show(select) {
  close();
  const list = el('div', { class: 'dropdown', id: 'dropdown', attrs: { role: 'listbox' } });
  const items = [];
  let group = null;
  for (const option of select.options) {
    const parent = option.parentElement;
    if (parent instanceof HTMLOptGroupElement && parent !== group) {
      group = parent;
      list.append(el('div', { class: 'dropdown__group', attrs: { role: 'presentation' }, text: parent.label }));
    }
    if (option.hidden) continue;
    const index = items.length;
    const node = el('div', {
      class: `dropdown__item${option.selected ? ' is-selected' : ''}${group ? ' dropdown__item--grouped' : ''}`,
      id: `dropdown-${index}`,
      attrs: { role: 'option', 'aria-selected': String(option.selected), 'aria-disabled': option.disabled ? 'true' : null },
      text: option.label || option.textContent,
    });
    node.addEventListener('pointermove', () => open?.active !== index && setActive(index, false));
    node.addEventListener('click', () => choose(index));
    items.push({ node, option });
    list.append(node);
  }
  document.body.append(list);
  // A list whose field leaves the page (a redraw) goes with it.
  const watch = new MutationObserver(() => open && !open.select.isConnected && close());
  watch.observe(document.body, { childList: true, subtree: true });
  open = { select, list, items, active: -1, watch };
  select.setAttribute('aria-expanded', 'true');
  place(select, list);
  setActive(Math.max(0, items.findIndex((item) => item.option.selected)));
}

const isList = (node) => node instanceof HTMLSelectElement && !node.multiple && node.size <= 1;

function step(delta) {
  const { items } = open;
  for (let i = open.active + delta; i >= 0 && i < items.length; i += delta) {
    if (!items[i].option.disabled) return setActive(i);
  }
}

function onKey(event) {
  if (open) {
    const keys = {
      ArrowDown: () => step(1),
      ArrowUp: () => step(-1),
      Home: () => setActive(0),
      End: () => setActive(open.items.length - 1),
      PageDown: () => setActive(Math.min(open.items.length - 1, open.active + 8)),
      PageUp: () => setActive(Math.max(0, open.active - 8)),
      Enter: () => choose(open.active),
      ' ': () => choose(open.active),
      Escape: () => {
        const { select } = open;
        close();
        select.focus();
      },
    };
    if (event.key === 'Tab') return close();
    const run = keys[event.key];
    if (!run) return;
    event.preventDefault();
    event.stopPropagation();
    run();
    return;
  }
  const select = event.target;
  if (!isList(select) || select.disabled) return;
  if (event.key === ' ' || event.key === 'Enter' || event.key === 'F4' || (event.altKey && (event.key === 'ArrowDown' || event.key === 'ArrowUp'))) {
    event.preventDefault();
    event.stopPropagation();
    show(select);
  }
}

export function startDropdowns() {
  // The toolkit's menu opens on the press: the page's list takes its place there.
  document.addEventListener(
    'mousedown',
    (event) => {
      const select = event.target instanceof Element ? event.target.closest('select') : null;
      if (open && (open.list.contains(event.target) || select === open.select)) {
        event.preventDefault();
        if (select === open.select) close();
        return;
      }
      close();
      if (!isList(select) || select.disabled || event.button !== 0) return;
      event.preventDefault();
      select.focus({ preventScroll: true });
      show(select);
    },
    true,
  );
  document.addEventListener('keydown', onKey, true);
  window.addEventListener('blur', close);
  window.addEventListener('resize', close);
  // The list follows its field when the page scrolls, and goes when the field leaves the window; the
  // list's own scroll is its own.
  document.addEventListener(
    'scroll',
    (event) => {
      if (!open || open.list.contains(event.target)) return;
      const box = open.select.getBoundingClientRect();
      if (box.bottom < 0 || box.top > window.innerHeight) close();
      else place(open.select, open.list);
    },
    true,
  );
}
