// The help panel: one section per tab and one of frequent questions, sliding in from the side.
// Every text comes from the page catalogues and goes in as text.
import { byId, el } from './dom.js';
import { hasText, onPageLanguage, t } from './i18n.js';

const SLIDE_MS = 260;
export const SECTIONS = Object.freeze([
  { id: 'live', blocks: ['power', 'stop', 'voice', 'test', 'feed'] },
  { id: 'ai', blocks: ['what', 'keyboard', 'trigger', 'points', 'cooldown', 'dota', 'valorant', 'probe'] },
  { id: 'roulette', blocks: ['what', 'options', 'block', 'obs'] },
  { id: 'voice', blocks: ['connect', 'silero', 'onoff', 'mods', 'commands', 'who', 'streak', 'river', 'filters'] },
  { id: 'music', blocks: ['how', 'checks', 'sound', 'obs'] },
  { id: 'setup', blocks: ['da', 'twitch', 'game', 'tray'] },
  { id: 'faq', blocks: ['no_donations', 'no_press', 'silent', 'stuck'] },
]);
const TALK_GAMES = new Set(['dota2', 'lol', 'cs2', 'apex', 'marvel_rivals', 'pubg', 'valorant']);

let cfg = () => null;
let gameName = (id) => id;
let shade = null;
let panel = null;
let open = null; // the section shown, while the panel is open
let hideTimer = null;

export function setHelpContext({ settings, game } = {}) {
  if (settings) cfg = settings;
  if (game) gameName = game;
}

// The game of the settings, as the Layout tab names it; '' for none.
function chosenGame() {
  const game = cfg()?.game;
  return typeof game === 'string' ? game : '';
}

// Which blocks a section shows: the ai section's game blocks only for their game.
function blocksOf(section) {
  if (section.id !== 'ai') return section.blocks;
  const game = chosenGame();
  return section.blocks.filter((b) => (b === 'dota' ? game === 'dota2' : b === 'valorant' ? game === 'valorant' : true));
}

function paragraphs(section, block) {
  const base = `help.${section}.${block}`;
  const game = chosenGame();
  const params = { ask: t(TALK_GAMES.has(game) ? `help.talk.${game}.ask` : 'help.talk.neutral.ask'), game: gameName(game) };
  const texts = [];
  for (let n = 1; n <= 9; n++) {
    const key = `${base}.p${n}`;
    if (hasText(key)) texts.push(t(key, params));
    else if (section === 'ai' && block === 'what' && n === 2) {
      texts.push(game ? t('help.ai.what.p2_game', params) : t('help.ai.what.p2_none'));
    } else break;
  }
  return texts;
}

function render(id) {
  const section = SECTIONS.find((s) => s.id === id) ?? SECTIONS[0];
  open = section.id;
  const nav = el(
    'nav',
    { class: 'help__nav' },
    SECTIONS.map((s) =>
      el('button', {
        class: `help__nav-item${s.id === section.id ? ' is-on' : ''}`,
        attrs: { type: 'button', 'aria-current': s.id === section.id ? 'true' : null },
        data: { section: s.id },
        text: t(`help.${s.id}.title`),
        on: { click: () => render(s.id) },
      }),
    ),
  );
  const blocks = blocksOf(section).map((block) =>
    el('section', { class: 'help__block', data: { block } }, [
      el('h3', { class: 'help__h', text: t(`help.${section.id}.${block}.h`) }),
      ...paragraphs(section.id, block).map((text) => el('p', { class: 'help__p', text })),
    ]),
  );
  panel.replaceChildren(
    el('header', { class: 'help__head' }, [
      el('h2', { class: 'help__title', text: t('help.title') }),
      el('button', {
        class: 'help__close',
        id: 'help-close',
        attrs: { type: 'button', 'aria-label': t('help.close') },
        text: '×',
        on: { click: closeHelp },
      }),
    ]),
    nav,
    el('div', { class: 'help__body' }, [el('h2', { class: 'help__section-title', text: t(`help.${section.id}.title`) }), ...blocks]),
  );
}

export function openHelp(id) {
  clearTimeout(hideTimer);
  render(id);
  shade.hidden = false;
  panel.hidden = false;
  // Slides in on the next frame, from where the style sheet keeps it while hidden.
  requestAnimationFrame(() => document.documentElement.classList.add('is-help'));
}

export function closeHelp() {
  if (open === null) return;
  open = null;
  document.documentElement.classList.remove('is-help');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    shade.hidden = true;
    panel.hidden = true;
  }, SLIDE_MS);
}

export const helpOpen = () => open;

export function startHelp() {
  shade = el('div', { class: 'help-shade', id: 'help-shade', on: { click: closeHelp } });
  panel = el('aside', { class: 'help', id: 'help', attrs: { role: 'dialog', 'aria-modal': 'true' } });
  shade.hidden = true;
  panel.hidden = true;
  document.body.append(shade, panel);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && open !== null) closeHelp();
  });
  onPageLanguage(() => {
    if (open !== null) render(open);
  });
  byId('help-btn')?.addEventListener('click', () => openHelp(document.documentElement.dataset.tab));
}
