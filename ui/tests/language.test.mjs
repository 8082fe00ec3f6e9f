// The page language: the first-run question, the shared setting's events, the English fallback
// of missing texts, and the translator's plural forms and placeholders.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { calls, framePage, launch, load, startServer, uiDir } from './frame-harness.mjs';

let server;
let browser;
let page;
const catalogue = async (set, lang) => JSON.parse(await readFile(path.join(uiDir, 'i18n', set, `${lang}.json`), 'utf8'));
let kit;

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page } = await framePage(browser));
  kit = { uk: await catalogue('kit', 'uk'), ru: await catalogue('kit', 'ru') };
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const htmlLang = () => page.evaluate(() => document.documentElement.lang);
const tabLabel = (id) => page.textContent(`#tab-${id} .tab__label`);

test('the first-run question speaks the system language; a choice is saved and the theme question follows', async () => {
  await load(page, server, {
    lang: { lang: 'en', asked: false, system: 'uk' },
    theme: { theme: 'studio', asked: false },
    waitReady: false,
  });
  await page.waitForSelector('.lang-ask');
  const dialog = await page.evaluate(() => ({
    question: document.querySelector('.lang-ask__question').textContent,
    later: document.querySelector('.lang-ask__later').textContent,
    choices: [...document.querySelectorAll('.lang-ask__choice')].map((b) => [b.dataset.lang, b.textContent]),
    focused: document.activeElement.dataset.lang,
    pending: document.documentElement.classList.contains('i18n-pending'),
  }));
  assert.deepEqual(dialog, {
    question: kit.uk.lang.ask.question,
    later: kit.uk.lang.ask.later,
    choices: [
      ['uk', 'Українська'],
      ['ru', 'Русский'],
      ['en', 'English'],
    ],
    focused: 'uk',
    pending: true,
  });

  // A failed save keeps the question open and says why, still in the system language.
  await page.evaluate(() => (__fake.langSetError = 'settings.json is read-only'));
  await page.click('.lang-ask__choice[data-lang="ru"]');
  await page.waitForFunction(() => document.querySelector('.lang-ask__alert').textContent !== '');
  assert.equal(
    await page.textContent('.lang-ask__alert'),
    kit.uk.lang.setting.failed.replace('{error}', 'settings.json is read-only'),
  );

  await page.evaluate(() => (__fake.langSetError = null));
  await page.click('.lang-ask__choice[data-lang="en"]');
  await page.waitForSelector('.lang-ask', { state: 'detached' });
  assert.deepEqual(
    (await calls(page, 'lang_set')).map((c) => c.args),
    [{ lang: 'ru' }, { lang: 'en' }],
  );
  assert.equal(await htmlLang(), 'en');
  assert.equal(await tabLabel('live'), 'Live');

  await page.waitForSelector('.theme-ask');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('i18n-pending')), false);
});

test('another program choosing the language closes the question and switches the page', async () => {
  await load(page, server, { lang: { lang: 'en', asked: false, system: 'ru' }, waitReady: false });
  await page.waitForSelector('.lang-ask');
  await page.evaluate(() => __fake.emit('lang', { lang: 'uk', asked: true, system: 'ru' }));
  await page.waitForSelector('html.is-ready', { state: 'attached' });
  assert.equal(await page.locator('.lang-ask').count(), 0);
  assert.equal(await htmlLang(), 'uk');
  assert.equal(await tabLabel('live'), 'Ефір');
  assert.equal((await calls(page, 'lang_set')).length, 0);

  // The switch of the connection tab; its failure is a bad toast in the page language.
  await page.click('#tab-setup');
  await page.evaluate(() => (__fake.langSetError = 'locked'));
  await page.click('.lang-switch [data-lang="en"]');
  await page.waitForSelector('#toast:not([hidden])');
  assert.equal(await page.textContent('#toast'), 'Не вдалося зберегти мову: locked');
  assert.equal(await htmlLang(), 'uk');
  await page.evaluate(() => (__fake.langSetError = null));
  await page.click('.lang-switch [data-lang="en"]');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.equal(await page.getAttribute('.lang-switch [data-lang="en"]', 'aria-checked'), 'true');
});

test('of overlapping switches only the last one asked for takes effect', async () => {
  await load(page, server);
  const release = server.hold('/i18n/app/ru.json');
  await page.evaluate(() => {
    __fake.emit('lang', { lang: 'ru', asked: true, system: 'en' });
    __fake.emit('lang', { lang: 'uk', asked: true, system: 'en' });
  });
  await page.waitForFunction(() => document.documentElement.lang === 'uk');
  release();
  // Russian arrives late and must not win.
  await page.waitForFunction(async () => (await import('/main/i18n.js')).pageTranslateIn('ru', 'tabs.live') === 'Эфир');
  assert.equal(await htmlLang(), 'uk');
  assert.equal(await tabLabel('live'), 'Ефір');
});

test('a text missing in Russian shows its key, then the English text; plural forms and placeholders', async () => {
  const ru = await catalogue('app', 'ru');
  delete ru.tabs.music;
  ru.zz = {
    items: { one: '{count} предмет', few: '{count} предмета', many: '{count} предметов', other: '{count} из дроби' },
    hi: 'Привет, {name} {a{b} {}',
  };
  const en = await catalogue('app', 'en');
  en.zz = { only_en: { one: '{count} item', other: '{count} items' } };
  server.overrides.set('/i18n/app/ru.json', JSON.stringify(ru));
  server.overrides.set('/i18n/app/en.json', JSON.stringify(en));
  const release = server.hold('/i18n/app/en.json');
  try {
    await load(page, server, { lang: { lang: 'ru', asked: true, system: 'ru' } });
    assert.equal(await tabLabel('live'), 'Эфир');
    assert.equal(await tabLabel('music'), 'tabs.music');
    release();
    await page.waitForFunction(() => document.querySelector('#tab-music .tab__label').textContent === 'Music');
    assert.equal(await htmlLang(), 'ru');

    const texts = await page.evaluate(async () => {
      const { pageTranslate: t, pageTranslateIn } = await import('/main/i18n.js');
      const items = (count) => t('zz.items', { count });
      return {
        plural: [1, 21, 101, 2, 4, 22, 0, 5, 11, 14, 111, 1.5, '2', -1, 'abc', null].map(items),
        noCount: t('zz.items'),
        english: [t('zz.only_en', { count: 1 }), t('zz.only_en', { count: 21 })],
        hi: [t('zz.hi'), t('zz.hi', { name: null }), t('zz.hi', { name: '{count}', count: 3 })],
        unknown: t('zz.nowhere', { count: 1 }),
        inEnglish: pageTranslateIn('en', 'tabs.live'),
      };
    });
    assert.deepEqual(texts, {
      plural: [
        '1 предмет',
        '21 предмет',
        '101 предмет',
        '2 предмета',
        '4 предмета',
        '22 предмета',
        '0 предметов',
        '5 предметов',
        '11 предметов',
        '14 предметов',
        '111 предметов',
        '1.5 из дроби',
        '2 предмета',
        '-1 предмет',
        'abc из дроби',
        '{count} из дроби',
      ],
      noCount: '{count} из дроби',
      english: ['1 item', '21 items'],
      hi: ['Привет, {name} {a{b} {}', 'Привет, {name} {a{b} {}', 'Привет, {count} {a{b} {}'],
      unknown: 'zz.nowhere',
      inEnglish: 'Live',
    });
  } finally {
    release();
    server.overrides.clear();
  }
});

test('catalogue format errors and language tags', async () => {
  await load(page, server);
  const result = await page.evaluate(async () => {
    const { flattenCatalogue, langFromTag } = await import('/main/i18n.js');
    const error = (value) => {
      try {
        flattenCatalogue(value);
        return null;
      } catch (e) {
        return e.message;
      }
    };
    return {
      errors: [error({ a: { b: 1 } }), error({ a: [] }), error('text'), error(null)],
      notPlural: [...flattenCatalogue({ a: { other: 'x', more: { k: 'v' } } }).keys()],
      tags: [' en-US ', 'RU', 'uk_UA', '-ru', '', 'ua', 'rus', null].map(langFromTag),
    };
  });
  assert.deepEqual(result, {
    errors: [
      'i18n: a.b: only strings and objects are allowed',
      'i18n: a: only strings and objects are allowed',
      'i18n: (root): only strings and objects are allowed',
      'i18n: (root): only strings and objects are allowed',
    ],
    notPlural: ['a.other', 'a.more.k'],
    tags: ['en', 'ru', 'uk', null, null, null, null, null],
  });
});

test('without a back end the choice is kept in the page and the question is not asked again', async () => {
  const { page: local, context } = await framePage(browser, { locale: 'uk-UA' });
  try {
    await load(local, server, { lang: null, waitReady: false });
    await local.waitForSelector('.lang-ask');
    assert.equal(await local.textContent('.lang-ask__question'), kit.uk.lang.ask.question);
    await local.click('.lang-ask__choice[data-lang="ru"]');
    await local.waitForSelector('html.is-ready', { state: 'attached' });
    assert.deepEqual(JSON.parse(await local.evaluate(() => localStorage.getItem('zav-lang'))), { lang: 'ru', asked: true });

    await load(local, server, { lang: null });
    assert.equal(await local.locator('.lang-ask').count(), 0);
    assert.equal(await local.evaluate(() => document.documentElement.lang), 'ru');
  } finally {
    await context.close();
  }
});
