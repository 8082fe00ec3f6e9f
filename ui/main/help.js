// The help panel: one section per tab and one of frequent questions, sliding in from the side.
// Every text comes from the page catalogues and goes in as text.
import { byId, el } from './dom.js';
import { gameById } from './games.js';
import { hasText, onPageLanguage, t } from './i18n.js';
import { artSrc, start as startTour } from './tours.js';

const SLIDE_MS = 260;
const TOUR_AFTER_MS = 280;
// Each section: the tour it offers and its blocks as [block, illustration].
export const SECTIONS = Object.freeze([
  { id: 'live', tour: 'general', blocks: [['power', 'power'], ['stop', 'stop'], ['voice', 'voice'], ['test', 'test'], ['feed', 'feed']] },
  { id: 'ai', tour: 'ai', blocks: [['what', 'match'], ['keyboard', 'key'], ['trigger', 'donation'], ['points', 'follow'],
    ['cooldown', 'queue'], ['dota', 'game'], ['valorant', 'game'], ['nobase', 'game'], ['probe', 'test']] },
  { id: 'roulette', tour: 'roulette', blocks: [['what', 'game'], ['options', 'rules'], ['block', 'stop'], ['obs', 'link']] },
  { id: 'voice', tour: 'voice', blocks: [['connect', 'link'], ['silero', 'voice'], ['onoff', 'power'], ['mods', 'mod'],
    ['commands', 'chat'], ['who', 'follow'], ['streak', 'streak'], ['river', 'feed'], ['filters', 'filter']] },
  { id: 'music', tour: null, blocks: [['how', 'feed'], ['checks', 'rules'], ['sound', 'voice'], ['obs', 'link']] },
  { id: 'setup', tour: 'setup', blocks: [['da', 'donation'], ['twitch', 'follow'], ['game', 'game'], ['tray', 'tray']] },
  { id: 'faq', tour: null, blocks: [['no_donations', 'donation'], ['no_press', 'key'], ['silent', 'mute'], ['stuck', 'hotkey']] },
]);
const TALK_GAMES = new Set(['dota2', 'lol', 'cs2', 'apex', 'marvel_rivals', 'pubg', 'valorant']);

let cfg = () => null;
let shade = null;
let panel = null;
let open = null; // the section shown, while the panel is open
let hideTimer = null;

export function setHelpContext({ settings } = {}) {
  if (settings) cfg = settings;
}

// The game of the settings, as the Layout tab names it; '' for none.
function chosenGame() {
  const game = cfg()?.game;
  return typeof game === 'string' ? game : '';
}

// The chosen game's name: the table's, else the program chosen as the game.
function gameName(id) {
  return gameById(id)?.name ?? (String(cfg()?.game_exe ?? '') || id);
}

// Which blocks a section shows: the ai section's game blocks only for their game, "nobase" for a
// game of the table that the AI does not know.
function blocksOf(section) {
  if (section.id !== 'ai') return section.blocks;
  const game = chosenGame();
  const shows = { dota: game === 'dota2', valorant: game === 'valorant', nobase: gameById(game)?.ai === false };
  return section.blocks.filter(([b]) => shows[b] ?? true);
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
  const blocks = blocksOf(section).map(([block, art]) =>
    el('section', { class: 'help__block', data: { block } }, [
      el('img', { class: 'help__art', attrs: { src: artSrc(art), alt: '', width: '120', height: '72', draggable: 'false' } }),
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
    el('div', { class: 'help__body' }, [
      el('h2', { class: 'help__section-title', text: t(`help.${section.id}.title`) }),
      ...(section.tour ? [tourButton(section.tour)] : []),
      ...blocks,
    ]),
  );
}

function tourButton(tour) {
  return el('button', {
    class: 'btn btn--accent help__tour',
    attrs: { type: 'button' },
    data: { tour },
    text: t('help.show_tour', { title: t(`tours.${tour}.title`) }),
    on: {
      click: () => {
        closeHelp();
        setTimeout(() => startTour(tour), TOUR_AFTER_MS);
      },
    },
  });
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
