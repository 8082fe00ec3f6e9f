// The key actions of the settings as the other tabs offer them: the general ones, then each game's,
// each named by its own name, else by its game's catalogue in the page's language, else by its id,
// and followed by its keys.
import { invoke } from '../lib/ipc.js';
import { pageLanguage } from './i18n.js';

const NAME_FIELDS = { ru: ['name_ru', 'name_en'], uk: ['name_uk', 'name_en'], en: ['name_en'] };

export const combo = (action) => [...(Array.isArray(action.mods) ? action.mods : []), action.code].filter(Boolean).join('+');

// One tab's view of the key actions; it keeps the game catalogues it has asked for.
export function keyActions(cfg) {
  const catalogues = new Map(); // game id -> its action catalogue (or null when it could not be read)

  const actionName = (action, game) => {
    if (typeof action.custom_name === 'string' && action.custom_name !== '') return action.custom_name;
    if (game) {
      const entry = catalogues.get(game)?.actions?.find?.((a) => a?.id === action.id);
      for (const field of NAME_FIELDS[pageLanguage()] ?? NAME_FIELDS.en) {
        if (typeof entry?.[field] === 'string' && entry[field] !== '') return entry[field];
      }
    }
    return String(action.id ?? '');
  };

  // Every key action with a key code: { id ("<action>" or "<game>:<action>"), game, action, label }.
  const list = () => {
    const ai = cfg()?.ai ?? {};
    const found = [];
    for (const action of Array.isArray(ai.custom) ? ai.custom : []) {
      if (action?.code) found.push({ id: String(action.id), game: null, action, label: `${actionName(action)} (${combo(action)})` });
    }
    for (const [game, actions] of Object.entries(ai.games ?? {})) {
      for (const action of Array.isArray(actions) ? actions : []) {
        if (action?.code) found.push({ id: `${game}:${action.id}`, game, action, label: `${actionName(action, game)} (${combo(action)})` });
      }
    }
    return found;
  };

  // Asks for the catalogue of each game of the settings not asked for yet.
  const loadCatalogues = async () => {
    const games = Object.keys(cfg()?.ai?.games ?? {}).filter((g) => !catalogues.has(g));
    await Promise.all(
      games.map(async (game) => {
        try {
          catalogues.set(game, await invoke('game_data', { id: game }));
        } catch {
          catalogues.set(game, null);
        }
      }),
    );
  };

  return { actionName, list, loadCatalogues };
}
