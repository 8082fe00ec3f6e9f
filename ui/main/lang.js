// The page language: who owns it (the back end's shared setting, or this page's local storage when
// there is no back end), the first-run question, and the switch in the connection tab.
import { invoke, listen } from '../lib/ipc.js';
import { el, errorText, sleep } from './dom.js';
import {
  LANGS,
  ensureLanguage,
  langFromTag,
  languageName,
  onPageLanguage,
  pageLanguage,
  pageTranslateIn,
  switchPageLanguage,
  t,
} from './i18n.js';
import { toast } from './toast.js';

const LOCAL_KEY = 'zav-lang';
const FADE_MS = 320;

let backEndOwnsLanguage = false;
let answered = false; // the language has been chosen, here or in another program
let question = null; // {close} while the first-run question is open

function readLocal() {
  try {
    const stored = JSON.parse(localStorage.getItem(LOCAL_KEY) ?? 'null');
    return stored !== null && typeof stored === 'object' ? stored : {};
  } catch {
    return {};
  }
}

function storeLocal(lang) {
  try {
    localStorage.setItem(LOCAL_KEY, JSON.stringify({ lang, asked: true }));
  } catch (error) {
    console.error(error);
  }
}

// A LangState {lang, asked, system} from the back end, answered or sent as the event "lang".
async function applyLangState(state) {
  if (state?.asked === true) {
    answered = true;
    question?.close();
  }
  const lang = langFromTag(state?.lang);
  if (lang) await switchPageLanguage(lang).catch((error) => console.error(error));
}

async function chooseLanguage(lang) {
  if (!backEndOwnsLanguage) {
    storeLocal(lang);
    answered = true;
    question?.close();
    await switchPageLanguage(lang);
    return;
  }
  await applyLangState(await invoke('lang_set', { lang }));
}

// Resolves when the first-run question (if it was due) has been answered.
export async function startPageLanguage({ ask = true } = {}) {
  let state;
  try {
    state = await invoke('lang_state');
    backEndOwnsLanguage = true;
  } catch {
    const local = readLocal();
    const system = langFromTag(navigator.language) ?? 'en';
    state = { lang: langFromTag(local.lang) ?? system, asked: local.asked === true, system };
  }
  const lang = langFromTag(state?.lang) ?? 'en';
  const system = langFromTag(state?.system) ?? 'en';
  answered = state?.asked === true;
  const due = !answered && ask;

  listen('lang', (payload) => applyLangState(payload));
  if (backEndOwnsLanguage) {
    // Another program may have changed the shared setting while this window was in the background.
    window.addEventListener('focus', () => invoke('lang_state').then(applyLangState, () => {}));
  }

  await Promise.allSettled([switchPageLanguage(lang), due ? ensureLanguage(system) : null]);
  if (due && !answered) await askLanguage(system);
}

// The first-run question, asked in the system language: it ends only with a choice, or when
// another program reports that the language has been chosen.
function askLanguage(system) {
  return new Promise((resolve) => {
    const alert = el('p', { class: 'lang-ask__alert', attrs: { role: 'alert' } });
    let busy = false;
    let closing = false;

    const choose = async (lang) => {
      if (busy || closing) return;
      busy = true;
      alert.textContent = '';
      try {
        await chooseLanguage(lang);
        close();
      } catch (error) {
        alert.textContent = pageTranslateIn(system, 'lang.setting.failed', { error: errorText(error) });
      } finally {
        busy = false;
      }
    };

    const buttons = LANGS.map((lang) =>
      el('button', {
        class: 'lang-ask__choice' + (lang === system ? ' is-system' : ''),
        attrs: { type: 'button', lang },
        data: { lang },
        text: languageName(lang),
        on: { click: () => choose(lang) },
      }),
    );
    const dialog = el('div', { class: 'lang-ask', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'lang-ask-q' } }, [
      el('div', { class: 'lang-ask__card', attrs: { lang: system } }, [
        el('div', { class: 'lang-ask__mark', text: 'ZAV' }),
        el('p', { class: 'lang-ask__question', id: 'lang-ask-q', text: pageTranslateIn(system, 'lang.ask.question') }),
        el('div', { class: 'lang-ask__choices' }, buttons),
        el('p', { class: 'lang-ask__later', text: pageTranslateIn(system, 'lang.ask.later') }),
        alert,
      ]),
    ]);

    async function close() {
      if (closing) return;
      closing = true;
      question = null;
      dialog.classList.add('is-leaving');
      await sleep(FADE_MS);
      dialog.remove();
      resolve();
    }

    question = { close };
    document.body.append(dialog);
    buttons[LANGS.indexOf(system)]?.focus();
  });
}

// The language switch of the connection tab: the three languages, the current one chosen.
export function languageSwitch() {
  const group = el('div', { class: 'choices lang-switch', attrs: { role: 'radiogroup', 'aria-labelledby': 'lang-setting-title' } });
  const render = () => {
    for (const button of group.children) {
      const on = button.dataset.lang === pageLanguage();
      button.classList.toggle('is-on', on);
      button.setAttribute('aria-checked', String(on));
    }
  };
  for (const lang of LANGS) {
    group.append(
      el('button', {
        class: 'choice',
        attrs: { type: 'button', role: 'radio', lang },
        data: { lang },
        text: languageName(lang),
        on: {
          click: () => chooseLanguage(lang).catch((error) => toast(t('lang.setting.failed', { error: errorText(error) }), true)),
        },
      }),
    );
  }
  onPageLanguage(render);
  render();
  return el('section', { class: 'panel lang-panel' }, [
    el('h2', { class: 'panel__title', id: 'lang-setting-title', data: { i18n: 'lang.setting.title' } }),
    group,
  ]);
}
