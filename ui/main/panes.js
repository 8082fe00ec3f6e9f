// The panes of the six tabs register here what the frame calls on them. Each entry may have
//   build(services)   once, when the settings copy has arrived
//   show()            when its tab becomes the current one
//   config(payload)   after a "config" event has been merged into the settings copy
//   language()        after the page language changed
const panes = new Map();

export function registerPane(tab, hooks) {
  panes.set(tab, hooks);
}

function each(hook, ...args) {
  for (const [tab, hooks] of panes) {
    if (typeof hooks[hook] !== 'function') continue;
    try {
      hooks[hook](...args);
    } catch (error) {
      console.error(`pane ${tab}:`, error);
    }
  }
}

export const buildPanes = (services) => each('build', services);
export const panesConfigChanged = (payload) => each('config', payload);
export const panesLanguageChanged = () => each('language');

export function paneShown(tab) {
  const hooks = panes.get(tab);
  if (typeof hooks?.show === 'function') hooks.show();
}
