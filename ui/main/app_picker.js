// The roulette tab's program picker: the installed programs and Steam games found by a few
// letters, and the open-file dialog for anything else. The list is asked for once, the first time
// the picker opens, and kept for the life of the page; a failed list is said once and not asked for
// again. The roulette tab places the picker and applies what it gives.
import { invoke } from '../lib/ipc.js';
import { el } from './dom.js';
import { t } from './i18n.js';

const SHOWN = 80;

let listed = null; // the promise of the list, once asked
let failed = false;

// The list, asked for on the first call only; null once it has failed.
export function installedApps() {
  if (!listed) {
    listed = invoke('installed_apps', {}).then(
      (list) => (Array.isArray(list) ? list : []),
      () => {
        failed = true;
        return null;
      },
    );
  }
  return listed;
}

// Matches of `search` (any case) in the names, at most 80, and how many more there are.
export function filterApps(list, search) {
  const needle = String(search ?? '').trim().toLocaleLowerCase();
  const matches = needle ? list.filter((app) => String(app.name ?? '').toLocaleLowerCase().includes(needle)) : list;
  return { shown: matches.slice(0, SHOWN), more: Math.max(0, matches.length - SHOWN) };
}

// A Steam game opens through Steam; anything else runs.
export function stepForApp(app) {
  const path = String(app?.path ?? '');
  if (path.startsWith('steam://')) return { kind: 'open', url: path, on_game_screen: false };
  return { kind: 'run', path, args: '', hidden: false };
}

// The option's name after choosing `app` in place of `replaced`: named after the program when it
// had no name, still had the template's name, or the replaced step was a run step without a path.
export function appOptionName(option, replaced, app) {
  const name = String(option?.name ?? '');
  const emptyRun = replaced?.kind === 'run' && !replaced.path;
  if (name === '' || name === t('roulette.tpl_name.app') || emptyRun) return t('roulette.app_name', { name: app.name });
  return name;
}

// The picker: a search field over the list. `onPick(app)` gets the chosen entry.
export function appPicker(onPick) {
  const search = el('input', { class: 'field__input app-picker-search', attrs: { type: 'search', placeholder: t('roulette.step.search') } });
  const list = el('ul', { class: 'app-picker-list' });
  const root = el('div', { class: 'app-picker' }, [search, list]);
  let apps = null;

  function draw() {
    list.replaceChildren();
    if (apps === null) {
      list.append(el('li', { class: 'app-picker-note', text: failed ? t('roulette.apps.failed') : t('roulette.apps.loading') }));
      return;
    }
    const { shown, more } = filterApps(apps, search.value);
    if (!shown.length) {
      list.append(el('li', { class: 'app-picker-note', text: t('roulette.apps.none') }));
      return;
    }
    for (const app of shown) {
      const button = el('button', { class: 'app-picker-item', attrs: { type: 'button' }, on: { click: () => onPick(app) } }, [
        el('span', { class: 'app-picker-name', text: app.name }),
        app.source === 'steam' ? el('span', { class: 'app-picker-steam', text: 'Steam' }) : null,
      ]);
      list.append(el('li', {}, [button]));
    }
    if (more > 0) list.append(el('li', { class: 'app-picker-note', text: t('roulette.apps.more', { count: more }) }));
  }

  search.addEventListener('input', draw);
  draw();
  const ready = installedApps().then((found) => {
    apps = found;
    draw();
  });
  return { root, search, ready, redraw: draw };
}

// "Browse": the chosen file goes into the run step's path, and an option without a name is named
// after the file. A null answer or a failure changes nothing. Gives whether anything changed.
export async function browseProgram(option, step) {
  let path;
  try {
    path = await invoke('pick_program', {});
  } catch {
    return false;
  }
  if (typeof path !== 'string' || path === '') return false;
  step.path = path;
  if (!option.name) {
    const file = path.split(/[\\/]/).pop() ?? '';
    const dot = file.lastIndexOf('.');
    option.name = dot > 0 ? file.slice(0, dot) : file;
  }
  return true;
}
