// The panes of the six tabs register here what the frame calls on them. A tab may be built by
// several modules (the live tab holds the power button, the voice controls, the test form and the
// feed), so every registration of a tab is kept, in the order made. Each entry may have
//   build(services)   once, when the settings copy has arrived
//   show()            when its tab becomes the current one
//   config(payload)   after a "config" event has been merged into the settings copy
//   language()        after the page language changed
const panes = new Map(); // tab -> [hooks, ...]

export function registerPane(tab, hooks) {
  const parts = panes.get(tab) ?? [];
  parts.push(hooks);
  panes.set(tab, parts);
}

function call(tab, hooks, hook, args) {
  if (typeof hooks?.[hook] !== 'function') return;
  try {
    hooks[hook](...args);
  } catch (error) {
    console.error(`pane ${tab}:`, error);
  }
}

function each(hook, ...args) {
  for (const [tab, parts] of panes) for (const hooks of parts) call(tab, hooks, hook, args);
}

export const buildPanes = (services) => each('build', services);
export const panesConfigChanged = (payload) => each('config', payload);
export const panesLanguageChanged = () => each('language');

export function paneShown(tab) {
  for (const hooks of panes.get(tab) ?? []) call(tab, hooks, 'show', []);
}
