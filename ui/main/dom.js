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
