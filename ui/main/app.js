// The main window's page: start-up in order, and the services every pane is handed.
import { invoke, listen } from '../lib/ipc.js';
import { byId, el } from './dom.js';
import { startDropdowns } from './dropdown.js';
import { startEmbers } from './embers.js';
import { addFeed, buildFeed, showStatus } from './feed.js';
import { onPageLanguage, pageTranslate, pageTranslateIn, translateElements } from './i18n.js';
import { startPageLanguage, languageSwitch } from './lang.js';
import { buildPanes, panesConfigChanged, panesLanguageChanged } from './panes.js';
import { cfg, commit, mergeConfigEvent, setConfig } from './settings.js';
import { fitBar, gotoTab, onTabShown, startTabs, tab } from './tabs.js';
import { askTheme, loadTheme, onThemeApplied, startThemeButton, themePicker } from './theme.js';
import { setHelpContext, startHelp } from './help.js';
import { startTips } from './tips.js';
import { auto as tourCheck, startTours } from './tours.js';
import { toast } from './toast.js';
import { startUpdates } from './updates.js';
import { startWindow } from './window.js';
// The parts of the panes register themselves with panes.js as they load.
import './donations.js';
import './games.js';
import './ai.js';
import './twitch_login.js';
import './twitch_events.js';
import './roulette.js';
import './live.js';
import './connect.js';
import './voice.js';
import './music.js';

export const services = Object.freeze({
  cfg,
  commit,
  toast,
  gotoTab,
  tab,
  pageTranslate,
  pageTranslateIn,
  onPageLanguage,
  showStatus,
  addFeed,
});

const root = document.documentElement;

function buildSetupAppearance() {
  const pane = byId('pane-setup');
  pane.append(
    el('div', { class: 'setup-appearance' }, [
      languageSwitch(),
      el('section', { class: 'panel theme-panel' }, [
        el('h2', { class: 'panel__title', data: { i18n: 'theme.setting.title' } }),
        themePicker(),
      ]),
    ]),
  );
}

async function start() {
  startEmbers();
  startTips();
  startDropdowns();
  startHelp();
  setHelpContext({ settings: cfg });
  startWindow();
  startTabs();
  buildFeed(byId('pane-live'));

  const theme = loadTheme();
  try {
    await startPageLanguage();
  } finally {
    root.classList.remove('i18n-pending');
  }
  const { due: themeQuestionDue } = await theme;

  let state = null;
  try {
    state = await invoke('get_state');
  } catch (error) {
    console.error('get_state:', error);
  }
  if (state) {
    setConfig(state.config ?? null);
    showStatus(state.status);
    for (const line of Array.isArray(state.log) ? state.log : []) addFeed(line);
  }
  // Listen at once: lines and statuses that come while the theme question waits for the user
  // belong in the feed too.
  listen('log', addFeed);
  listen('status', showStatus);
  listen('config', (payload) => {
    mergeConfigEvent(payload);
    panesConfigChanged(payload);
  });
  if (state) buildPanes(services);

  buildSetupAppearance();
  startUpdates({ invoke, listen, toast, t: pageTranslate, onPageLanguage });
  startThemeButton();
  translateElements();
  fitBar();
  onThemeApplied(() => requestAnimationFrame(fitBar));
  onPageLanguage(fitBar);

  if (themeQuestionDue) await askTheme();
  onPageLanguage(panesLanguageChanged);
  root.classList.add('is-ready');
  // Tours may start now, and after every tab switch.
  if (state) {
    startTours(services);
    onTabShown(tourCheck);
    tourCheck(tab());
  }
}

start().catch((error) => console.error(error));
