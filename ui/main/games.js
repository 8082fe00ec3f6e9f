// The game picker of the setup tab: the games the program knows by name, "another game" chosen by
// its window, and "any game". A game with an anti-cheat asks once whether the streamer accepts the
// risk. The table is the page's own; the AI tab reads it too.
import { invoke } from '../lib/ipc.js';
import { afterPress, byId, el } from './dom.js';
import { t } from './i18n.js';
import { registerPane } from './panes.js';

export const GAMES = Object.freeze([
  { id: 'dota2', name: 'Dota 2', exe: ['dota2.exe'], steam: 570, ai: true, ac: '' },
  { id: 'cs2', name: 'Counter-Strike 2', exe: ['cs2.exe'], steam: 730, ai: true, ac: '' },
  { id: 'apex', name: 'Apex Legends', exe: ['r5apex.exe', 'r5apex_dx12.exe'], steam: 1172470, ai: true, ac: 'Easy Anti-Cheat' },
  { id: 'marvel_rivals', name: 'Marvel Rivals', exe: ['Marvel-Win64-Shipping.exe'], steam: 2767030, ai: true, ac: 'Easy Anti-Cheat' },
  { id: 'pubg', name: 'PUBG: Battlegrounds', exe: ['TslGame.exe'], steam: 578080, ai: true, ac: 'BattlEye' },
  { id: 'lol', name: 'League of Legends', exe: ['League of Legends.exe'], steam: null, ai: false, ac: 'Riot Vanguard' },
  { id: 'valorant', name: 'Valorant', exe: ['VALORANT-Win64-Shipping.exe'], steam: null, ai: true, ac: 'Riot Vanguard' },
  { id: 'fortnite', name: 'Fortnite', exe: ['FortniteClient-Win64-Shipping.exe'], steam: null, ai: false, ac: 'Easy Anti-Cheat' },
  { id: 'gta5', name: 'GTA V', exe: ['GTA5.exe', 'GTA5_Enhanced.exe'], steam: 271590, ai: false, ac: 'BattlEye' },
  { id: 'rust', name: 'Rust', exe: ['RustClient.exe'], steam: 252490, ai: false, ac: 'Easy Anti-Cheat' },
]);

export const gameById = (id) => GAMES.find((g) => g.id === id) ?? null;

// Executable names compare without ASCII case and with ".exe" optional on either side, so the
// native "dota2" is the same program as "dota2.exe".
const exeKey = (name) => String(name ?? '').replace(/[A-Z]/g, (c) => c.toLowerCase()).replace(/\.exe$/, '');
export const sameExe = (a, b) => exeKey(a) !== '' && exeKey(a) === exeKey(b);

export const gameForExe = (exe) => GAMES.find((g) => g.exe.some((name) => sameExe(name, exe))) ?? null;

// Choosing a table game: its id, its executables and no separate AI game.
export function chooseTableGame(config, game) {
  config.game = game.id;
  config.game_exe = game.exe.join(', ');
  if (config.ai) config.ai.game = '';
}

// Picking a window under "another game": a window of a table game chooses that game (no risk
// question on this path), any other program becomes the custom game.
export function chooseWindow(config, window) {
  const game = gameForExe(window?.exe);
  if (game) return chooseTableGame(config, game);
  config.game = 'custom';
  config.game_exe = String(window?.exe ?? '');
}

export function chooseAny(config) {
  config.game = '';
  config.game_exe = '';
}

// The picker. `view` gives the config copy and the commit.
export function gamePicker(view) {
  const list = el('div', { class: 'game-list', id: 'game-list', attrs: { role: 'listbox' } });
  const windows = el('div', { class: 'game-windows' });
  windows.hidden = true;
  const dialog = el('div', { class: 'game-risk', attrs: { role: 'dialog' } });
  dialog.hidden = true;
  let installed = new Set();

  function tags(game) {
    const out = [];
    if (game.ac) out.push(el('span', { class: 'tag tag--risk', text: t('games.tag.risk') }));
    if (game.ai) out.push(el('span', { class: 'tag tag--ai', text: t('games.tag.ai') }));
    if (game.steam !== null && installed.has(game.steam)) out.push(el('span', { class: 'tag tag--installed', text: t('games.tag.installed') }));
    return out;
  }

  // `data-game` is the entry's game ("any" for any game); `data-game-choice` the kind of choice its
  // tooltip tells: a table game is picked, "custom" and "any" are their own.
  function entry(id, label, extra, pick) {
    const config = view.config();
    const on = (config?.game ?? '') === id;
    const game = id === '' ? 'any' : id;
    return el('button', {
      class: `game${on ? ' is-on' : ''}`,
      data: { game, gameChoice: game === 'custom' || game === 'any' ? game : 'pick' },
      attrs: { type: 'button', role: 'option', 'aria-selected': on ? 'true' : 'false' },
      on: { click: pick },
    }, [el('span', { class: 'game__name', text: label }), ...extra]);
  }

  function changed() {
    view.commit();
    draw();
  }

  function askRisk(game) {
    dialog.replaceChildren(
      el('h3', { text: t('games.risk.title', { name: game.name }) }),
      el('p', { text: t('games.risk.text', { ac: game.ac }) }),
      el('button', {
        class: 'btn btn--danger', data: { act: 'accept' }, attrs: { type: 'button' }, text: t('games.risk.accept'),
        on: {
          click: () => {
            const config = view.config();
            config.risk_ok = Array.isArray(config.risk_ok) ? config.risk_ok : [];
            if (!config.risk_ok.includes(game.id)) config.risk_ok.push(game.id);
            chooseTableGame(config, game);
            dialog.hidden = true;
            changed();
          },
        },
      }),
      el('button', { class: 'btn', data: { act: 'cancel' }, attrs: { type: 'button' }, text: t('games.risk.cancel'), on: { click: () => (dialog.hidden = true) } }),
    );
    dialog.hidden = false;
  }

  async function showWindows() {
    windows.hidden = false;
    windows.replaceChildren(el('p', { text: t('games.windows.pick') }));
    let found = [];
    try {
      found = await invoke('open_windows', {});
    } catch {
      found = [];
    }
    const rows = (Array.isArray(found) ? found : []).map((w) =>
      el('button', {
        class: 'game-window', data: { exe: w?.exe ?? '' }, attrs: { type: 'button' },
        on: {
          click: () => {
            chooseWindow(view.config(), w);
            windows.hidden = true;
            changed();
          },
        },
      }, [el('span', { class: 'game-window__exe', text: w.exe }), el('span', { class: 'game-window__title', text: w.title })]),
    );
    windows.replaceChildren(
      el('p', { text: t('games.windows.pick') }),
      ...(rows.length ? rows : [el('p', { class: 'note', text: t('games.windows.none') })]),
      el('button', { class: 'btn', attrs: { type: 'button' }, text: t('games.windows.refresh'), on: { click: showWindows } }),
      el('button', { class: 'btn', attrs: { type: 'button' }, text: t('games.windows.cancel'), on: { click: () => (windows.hidden = true) } }),
    );
  }

  // A "config" event or the installed games' answer may come while a game is being pressed: the list
  // is drawn again once that click has landed.
  function draw() {
    afterPress(list, drawList);
  }
  function drawList() {
    const config = view.config();
    if (!config) return;
    const custom = config.game === 'custom'
      ? t('games.custom_named', { exe: config.game_exe ?? '' })
      : t('games.custom');
    list.replaceChildren(
      ...GAMES.map((game) =>
        entry(game.id, game.name, tags(game), () => {
          const current = view.config();
          if (game.ac && !(current.risk_ok ?? []).includes(game.id)) return askRisk(game);
          chooseTableGame(current, game);
          changed();
        }),
      ),
      entry('custom', custom, [], showWindows),
      entry('', t('games.any'), [], () => {
        chooseAny(view.config());
        changed();
      }),
    );
  }

  async function refreshInstalled() {
    const ids = GAMES.map((g) => g.steam).filter((id) => id !== null);
    try {
      const got = await invoke('installed_steam', { ids });
      installed = new Set(Array.isArray(got) ? got : []);
    } catch {
      installed = new Set();
    }
    draw();
  }

  const root = el('section', { class: 'panel games-panel' }, [
    el('h2', { class: 'panel__title', text: t('games.title') }),
    list,
    windows,
    dialog,
  ]);
  draw();
  return { root, draw, refreshInstalled, showWindows };
}

let picker = null;
registerPane('setup', {
  build(services) {
    picker = gamePicker({ config: services.cfg, commit: services.commit });
    const pane = byId('pane-setup');
    const appearance = pane.querySelector('.setup-appearance');
    if (appearance) appearance.before(picker.root);
    else pane.append(picker.root);
    picker.refreshInstalled();
  },
  config: () => picker?.draw(),
  language: () => picker?.draw(),
});
