// Stands in for lib/ipc.js in the page tests. The test's init script sets globalThis.__fake.handlers
// (command name -> function of the arguments; a throw or rejection is the command's error) before
// the page loads; the fake records every call and lets the test send events and ask for the flush
// the host asks for before a window goes.
const fake = (globalThis.__fake ??= {});
fake.handlers ??= {};
fake.calls = [];
fake.windowOps = [];
fake.emitted = [];
const listeners = new Map();

export function invoke(name, args = {}) {
  // A copy as the real channel makes one: later edits of the page's objects must not show here.
  fake.calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})), at: performance.now() });
  const handler = fake.handlers[name];
  if (!handler) return Promise.reject(`Command ${name} not found`);
  return Promise.resolve().then(() => handler(args));
}

export function invokeRaw(name) {
  return invoke(name);
}

export function emit(event, payload = null) {
  fake.emitted.push({ event, payload: JSON.parse(JSON.stringify(payload ?? null)), at: performance.now() });
  return Promise.resolve();
}

export function listen(event, handler) {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry = (payload) => handler(payload);
  set.add(entry);
  return () => set.delete(entry);
}

fake.emit = (event, payload) => {
  for (const entry of [...(listeners.get(event) ?? [])]) entry(JSON.parse(JSON.stringify(payload)));
};
fake.listening = (event) => listeners.get(event)?.size ?? 0;

let beforeClose = null;
export function onBeforeClose(fn) {
  beforeClose = fn;
}
fake.beforeClose = async () => {
  if (beforeClose) await beforeClose();
};

const op = (name) => () => {
  fake.windowOps.push({ op: name, at: performance.now() });
  return Promise.resolve();
};
export const appWindow = Object.freeze({
  minimize: op('minimize'),
  toggleMaximize: op('toggle_maximize'),
  close: op('close'),
  startDragging: op('drag'),
});
