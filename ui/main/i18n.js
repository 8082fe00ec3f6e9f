// The page's own translator. Per language it loads two catalogues when that language is first
// needed, the shared kit set and the program's set, and merges them key by key (the program's set
// wins where both hold a key). Texts are looked up along the language's fallback chain; Ukrainian
// falls back to English, never to Russian.

export const LANGS = Object.freeze(['uk', 'ru', 'en']); // the order the page offers them in

const CHAINS = Object.freeze({ ru: ['ru', 'en'], uk: ['uk', 'en'], en: ['en'] });
const LOCALES = Object.freeze({ ru: 'ru-RU', uk: 'uk-UA', en: 'en-GB' });
const PLURAL_FORMS = new Set(['zero', 'one', 'two', 'few', 'many', 'other']);
const SETS = ['kit', 'app'];

const catalogues = new Map(); // language -> Map(key -> text | {form: text})
const loading = new Map(); // language -> Promise of its catalogue
const pluralRules = new Map();
const listeners = new Set();
let pageLang = 'en';
let switchSeq = 0;

export const isLang = (code) => Object.hasOwn(CHAINS, code);
export const localeOf = (lang) => LOCALES[lang] ?? LOCALES.en;
export const pageLanguage = () => pageLang;

// A language tag as settings files and browsers write it ("en-US", " uk_UA ", "RU"); null when it
// names none of the three languages.
export function langFromTag(tag) {
  if (typeof tag !== 'string') return null;
  const primary = tag.trim().split(/[-_]/, 1)[0].replace(/[A-Z]/g, (c) => c.toLowerCase());
  return isLang(primary) ? primary : null;
}

// Nested objects make dotted keys; an object holding only plural form names (with "other") is one
// plural entry. Anything but strings and objects is a broken catalogue.
export function flattenCatalogue(value, into = new Map(), prefix = '') {
  if (typeof value === 'string' && prefix) {
    into.set(prefix, value);
    return into;
  }
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    const names = Object.keys(value);
    const plural =
      prefix &&
      names.length > 0 &&
      Object.hasOwn(value, 'other') &&
      names.every((name) => PLURAL_FORMS.has(name) && typeof value[name] === 'string');
    if (plural) {
      into.set(prefix, Object.freeze({ ...value }));
      return into;
    }
    for (const name of names) flattenCatalogue(value[name], into, prefix ? `${prefix}.${name}` : name);
    return into;
  }
  throw new Error(`i18n: ${prefix || '(root)'}: only strings and objects are allowed`);
}

async function fetchCatalogue(set, lang) {
  const url = new URL(`../i18n/${set}/${lang}.json`, import.meta.url);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`i18n: ${set}/${lang}.json: ${response.status}`);
  return response.json();
}

// Loads a language's catalogues once; a failed load may be tried again later.
export function ensureLanguage(lang) {
  if (catalogues.has(lang)) return Promise.resolve();
  if (loading.has(lang)) return loading.get(lang);
  const load = (async () => {
    const sets = await Promise.all(SETS.map((set) => fetchCatalogue(set, lang)));
    const merged = new Map();
    for (const set of sets) flattenCatalogue(set, merged);
    catalogues.set(lang, merged);
  })().finally(() => loading.delete(lang));
  loading.set(lang, load);
  return load;
}

function pluralForm(lang, entry, params) {
  const count = params?.count;
  let form = 'other';
  if (count !== undefined && count !== null) {
    let rules = pluralRules.get(lang);
    if (!rules) pluralRules.set(lang, (rules = new Intl.PluralRules(localeOf(lang))));
    form = rules.select(Number(count));
  }
  return entry[form] ?? entry.other;
}

function substitute(template, params) {
  if (!params) return template;
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
    Object.hasOwn(params, name) && params[name] !== null && params[name] !== undefined ? String(params[name]) : whole,
  );
}

// A key the page language lacks shows as the key until English has arrived; then every language
// listener runs once so the English text takes its place.
function missing() {
  if (pageLang === 'en' || !catalogues.has(pageLang) || catalogues.has('en') || loading.has('en')) return;
  ensureLanguage('en').then(languageChanged, (error) => console.error(error));
}

export function pageTranslateIn(lang, key, params) {
  for (const candidate of CHAINS[lang] ?? CHAINS.en) {
    const entry = catalogues.get(candidate)?.get(key);
    if (entry === undefined) continue;
    return substitute(typeof entry === 'string' ? entry : pluralForm(candidate, entry, params), params);
  }
  missing();
  return key;
}

export const pageTranslate = (key, params) => pageTranslateIn(pageLang, key, params);

// Whether the page language's chain has a text for `key` (asks nothing to load).
export const hasText = (key) => (CHAINS[pageLang] ?? CHAINS.en).some((lang) => catalogues.get(lang)?.has(key));
export const t = pageTranslate;

// Fills the marked elements of `root` from the catalogue: data-i18n (text), data-i18n-title,
// data-i18n-placeholder and data-i18n-aria-label, with data-i18n-params as a JSON object.
export function translateElements(root = document) {
  const marked = root.querySelectorAll('[data-i18n],[data-i18n-title],[data-i18n-placeholder],[data-i18n-aria-label]');
  for (const node of marked) {
    let params;
    if (node.dataset.i18nParams) {
      try {
        params = JSON.parse(node.dataset.i18nParams);
      } catch {
        params = undefined;
      }
    }
    const { i18n, i18nTitle, i18nPlaceholder, i18nAriaLabel } = node.dataset;
    if (i18n) node.textContent = t(i18n, params);
    if (i18nTitle) node.title = t(i18nTitle, params);
    if (i18nPlaceholder) node.setAttribute('placeholder', t(i18nPlaceholder, params));
    if (i18nAriaLabel) node.setAttribute('aria-label', t(i18nAriaLabel, params));
  }
}

function languageChanged() {
  translateElements();
  document.documentElement.lang = pageLang;
  for (const listener of [...listeners]) {
    try {
      listener(pageLang);
    } catch (error) {
      console.error(error);
    }
  }
}

// Makes `lang` the page language once its catalogues are there. When switches overlap only the
// last one asked for takes effect: the answer is false for the others. A failed load rejects and
// leaves the page language as it was.
export async function switchPageLanguage(lang) {
  const seq = ++switchSeq;
  await ensureLanguage(lang);
  if (seq !== switchSeq) return false;
  pageLang = lang;
  languageChanged();
  return true;
}

export function onPageLanguage(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The language's own name as the platform names it, with a capital first letter ("Українська").
export function languageName(lang) {
  let name;
  try {
    name = new Intl.DisplayNames([lang], { type: 'language' }).of(lang);
  } catch {
    name = undefined;
  }
  if (!name || name === lang) name = catalogues.get(lang)?.get('lang.self') ?? lang;
  return name.charAt(0).toLocaleUpperCase(lang) + name.slice(1);
}
