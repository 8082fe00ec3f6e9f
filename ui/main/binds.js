// The game's own key binds on the ai tab: reading them through `read_binds`, copying them into the
// game's key actions, and the Steam account picker for games that several accounts have played.
// The ai tab places these pieces; they draw nothing else.
import { invoke } from '../lib/ipc.js';
import { el, errorText } from './dom.js';
import { t } from './i18n.js';
import { commit } from './settings.js';
import { toast } from './toast.js';

const UNKNOWN_SHOWN = 40;
const NEGATIVE_SCALE = ':-1';

const MOD_LABELS = { ctrl: 'Ctrl', shift: 'Shift', alt: 'Alt', win: 'Win' };

// "Ctrl+Shift+K", "Mouse4", "F5": how a combination reads in the page.
export function comboText(combo) {
  const code = String(combo?.code ?? '');
  const key = code.replace(/^Key(?=[A-Z]$)/, '').replace(/^Digit(?=[0-9]$)/, '');
  const mods = (Array.isArray(combo?.mods) ? combo.mods : []).map((m) => MOD_LABELS[m] ?? String(m));
  return [...mods, key].join('+');
}

// Copies the report's keys into the key actions of `game` that the streamer did not set by hand.
// Gives the number taken and the binds that no action looked up, as [name, combo] pairs in the
// report's order.
export function applyBindsReport(config, game, report, catalogue) {
  const actions = config?.ai?.games?.[game] ?? [];
  const entries = new Map();
  for (const entry of Array.isArray(catalogue?.actions) ? catalogue.actions : []) {
    if (entry && typeof entry.id === 'string') entries.set(entry.id, entry);
  }
  const binds = report?.binds && typeof report.binds === 'object' ? report.binds : {};
  const lookedUp = new Set();
  let taken = 0;
  for (const action of actions) {
    const entry = entries.get(action.id);
    if (!entry || typeof entry.bind_ref !== 'string' || entry.bind_ref === '') continue;
    let name = entry.bind_ref;
    if (typeof entry.note === 'string' && entry.note.includes('Scale=-1')) name += NEGATIVE_SCALE;
    lookedUp.add(name);
    const combo = Object.hasOwn(binds, name) ? binds[name] : null;
    if (!combo || action.manual) continue;
    action.code = String(combo.code ?? '');
    action.mods = Array.isArray(combo.mods) ? [...combo.mods] : [];
    taken += 1;
  }
  const unknown = Object.entries(binds).filter(([name]) => !lookedUp.has(name));
  return { taken, unknown };
}

// "3 more bindings …: jump → Space, duck → C, and 1 more." or null without unknown binds.
export function unknownBindsText(unknown) {
  if (!unknown.length) return null;
  const shown = unknown.slice(0, UNKNOWN_SHOWN).map(([name, combo]) => {
    const bare = name.endsWith(NEGATIVE_SCALE) ? name.slice(0, -NEGATIVE_SCALE.length) : name;
    return `${bare} → ${comboText(combo)}`;
  });
  const rest = unknown.length - shown.length;
  const tail = rest > 0 ? t('ai.binds.unknown_more', { count: rest }) : '.';
  return `${t('ai.binds.unknown', { count: unknown.length })} ${shown.join(', ')}${tail}`;
}

// The status line and the unknown-binds line below the section bar, and the reading itself.
// `view` gives the tab's current game, its catalogue document, the config copy and a redraw.
export function bindsReader(view) {
  const status = el('div', { class: 'ai-binds-status', attrs: { 'aria-live': 'polite' } });
  const unknownLine = el('div', { class: 'ai-binds-unknown' });
  unknownLine.hidden = true;
  const autoRead = new Set();

  async function read() {
    const game = view.game();
    if (!game) {
      toast(t('ai.binds.game_first'), true);
      return;
    }
    let report;
    try {
      report = await invoke('read_binds', { game });
    } catch (error) {
      toast(errorText(error), true);
      return;
    }
    if (!report?.found) {
      status.textContent = report?.note ? String(report.note) : t('ai.binds.not_found');
      unknownLine.hidden = true;
      return;
    }
    const config = view.config();
    const { taken, unknown } = applyBindsReport(config, game, report, view.catalogue(game));
    status.textContent = t('ai.binds.done', { count: taken });
    const line = unknownBindsText(unknown);
    unknownLine.textContent = line ?? '';
    unknownLine.hidden = line === null;
    view.redraw();
    commit();
  }

  // Once per game and page load, when the game's actions are loaded and the setting is on.
  function drawn() {
    const game = view.game();
    if (!game || autoRead.has(game) || !view.catalogue(game)) return;
    if (!view.config()?.ai?.read_binds) return;
    autoRead.add(game);
    read();
  }

  return { status, unknownLine, read, drawn };
}

// The Steam account picker: hidden while fewer than two accounts have played the game. A choice
// is stored as `steam_account` and the binds are read again.
export function steamAccountPicker(view, reread) {
  const select = el('select', { id: 'ai-steam-account', class: 'field__input ai-steam-account' });
  select.hidden = true;
  let asked = 0;

  async function refresh() {
    const game = view.game();
    const ticket = ++asked;
    let accounts = [];
    if (game) {
      try {
        accounts = await invoke('steam_accounts', { game });
      } catch {
        accounts = [];
      }
    }
    if (ticket !== asked) return;  // a newer game was asked for meanwhile
    select.replaceChildren();
    if (!Array.isArray(accounts) || accounts.length < 2) {
      select.hidden = true;
      return;
    }
    select.append(el('option', { text: t('ai.binds.auto'), attrs: { value: '0' } }));
    for (const account of accounts) {
      select.append(el('option', { text: String(account.name ?? ''), attrs: { value: String(account.id) } }));
    }
    select.value = String(view.config()?.ai?.steam_account ?? 0);
    if (select.selectedIndex < 0) select.value = '0';
    select.hidden = false;
  }

  select.addEventListener('change', () => {
    const config = view.config();
    if (!config?.ai) return;
    config.ai.steam_account = Number(select.value) || 0;
    commit();
    reread();
  });

  return { select, refresh };
}
