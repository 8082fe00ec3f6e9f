// The page side of the back end: commands, events and the window's own operations. Pages reach the
// back end only through this module, so a page test can put a fake in its place.
//
//   invoke(name, args)            -> Promise of the command's JSON answer; rejects with its error text
//   invokeRaw(name, bytes, heads) -> the same for a command that takes raw bytes (an upload)
//   listen(event, handler)        -> a function that stops listening; handler(payload)
//   emit(event, payload)          -> sends an event to the back end (its listeners of that name)
//   onBeforeClose(fn)             -> fn() runs (and is awaited) before the window is destroyed
//   appWindow                     -> minimize(), toggleMaximize(), close(), startDragging()
//
// Elements marked data-drag-region move the window when dragged with the left button (except
// buttons, fields and links inside them, and anything marked data-no-drag).

const channel = () => globalThis.webkit?.messageHandlers?.zt;
const windowChannel = () => globalThis.webkit?.messageHandlers?.ztwin;
const eventChannel = () => globalThis.webkit?.messageHandlers?.ztev;

function unwrap(text) {
  const reply = JSON.parse(text);
  if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
  return reply.ok;
}

export function invoke(name, args = {}) {
  const handler = channel();
  if (!handler) return Promise.reject('No back end');
  return handler.postMessage({ cmd: String(name), args: JSON.stringify(args ?? {}) }).then(unwrap);
}

export async function invokeRaw(name, bytes, headers = {}) {
  const response = await fetch('tiller://ipc/' + encodeURIComponent(name), {
    method: 'POST',
    body: bytes,
    headers,
  });
  if (!response.ok) throw `Command ${name} was refused (${response.status})`;
  return unwrap(await response.text());
}

export function emit(event, payload = null) {
  const handler = eventChannel();
  if (!handler) return Promise.resolve();
  return handler
    .postMessage({ event: String(event), payload: JSON.stringify(payload ?? null) })
    .then(() => undefined);
}

const listeners = new Map();

export function listen(event, handler) {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry = (payload) => handler(payload);
  set.add(entry);
  return () => set.delete(entry);
}

function dispatch(event, payloadText) {
  const set = listeners.get(event);
  if (!set) return;
  const payload = JSON.parse(payloadText);
  for (const entry of [...set]) {
    try {
      entry(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

let beforeClose = null;

export function onBeforeClose(fn) {
  beforeClose = fn;
}

async function runBeforeClose() {
  if (beforeClose) await beforeClose();
  return true;
}

function windowOp(op) {
  const handler = windowChannel();
  return handler ? handler.postMessage(op).then(() => undefined) : Promise.resolve();
}

export const appWindow = Object.freeze({
  minimize: () => windowOp('minimize'),
  toggleMaximize: () => windowOp('toggle_maximize'),
  close: () => windowOp('close'),
  startDragging: () => windowOp('drag'),
});

// The back end calls these two by name: events, and the flush before a window goes.
Object.defineProperty(globalThis, '__ztIpc', {
  value: Object.freeze({ dispatch, beforeClose: runBeforeClose }),
  configurable: false,
  writable: false,
});

if (globalThis.document) {
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-drag-region]')) return;
    if (e.target.closest('button, input, select, textarea, a, [data-no-drag]')) return;
    e.preventDefault();
    appWindow.startDragging();
  });
}
