// The roulette tab's program picker: the search over the installed programs, the steps it makes,
// the option's name, and a list that could not be had.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { framePage, launch, load, startServer } from './frame-harness.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer();
  browser = await launch();
  ({ page } = await framePage(browser));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the search shows at most 80 matches, the rest counted, Steam marked and names as text', async () => {
  await load(page, server);
  const out = await page.evaluate(async () => {
    const apps = Array.from({ length: 100 }, (_, i) => ({ name: `Tool ${i}`, path: `/usr/share/applications/t${i}.desktop`, source: 'start' }));
    apps.push({ name: '<b>Dota 2</b>', path: 'steam://rungameid/570', source: 'steam' });
    __fake.handlers.installed_apps = () => apps;
    const { appPicker } = await import('/main/app_picker.js');
    const picked = [];
    const picker = appPicker((app) => picked.push(app));
    document.body.append(picker.root);
    const loading = picker.root.textContent;
    await picker.ready;
    const texts = () => [...picker.root.querySelectorAll('li')].map((li) => li.textContent);
    const all = texts();
    picker.search.value = 'DOTA';
    picker.search.dispatchEvent(new Event('input'));
    const dota = texts();
    const bold = picker.root.querySelector('b');
    picker.root.querySelector('.app-picker-item').click();
    picker.search.value = 'nothing like it';
    picker.search.dispatchEvent(new Event('input'));
    const none = texts();
    // A second picker reuses the list.
    await appPicker(() => {}).ready;
    const asked = __fake.calls.filter((c) => c.name === 'installed_apps').length;
    return { loading, count: all.length, last: all.at(-1), dota, bold, picked, none, asked };
  });
  assert.equal(out.loading, 'Looking for installed programs…');
  assert.equal(out.count, 81);
  assert.equal(out.last, 'and 21 more, narrow the search');
  assert.deepEqual(out.dota, ['<b>Dota 2</b>Steam']);
  assert.equal(out.bold, null);
  assert.equal(out.picked[0].path, 'steam://rungameid/570');
  assert.deepEqual(out.none, ['Nothing found']);
  assert.equal(out.asked, 1);
});

test('a chosen entry becomes an open or a run step, and the option is named by the rule', async () => {
  await load(page, server);
  const out = await page.evaluate(async () => {
    const { stepForApp, appOptionName } = await import('/main/app_picker.js');
    const { t } = await import('/main/i18n.js');
    const app = { name: 'Notes', path: '/usr/share/applications/notes.desktop', source: 'start' };
    return {
      steam: stepForApp({ name: 'Dota 2', path: 'steam://rungameid/570', source: 'steam' }),
      run: stepForApp(app),
      unnamed: appOptionName({ name: '' }, { kind: 'delay' }, app),
      template: appOptionName({ name: t('roulette.tpl_name.app') }, { kind: 'open', url: 'x' }, app),
      emptyRun: appOptionName({ name: 'Mine' }, { kind: 'run', path: '' }, app),
      kept: appOptionName({ name: 'Mine' }, { kind: 'run', path: '/bin/true' }, app),
    };
  });
  assert.deepEqual(out.steam, { kind: 'open', url: 'steam://rungameid/570', on_game_screen: false });
  assert.deepEqual(out.run, { kind: 'run', path: '/usr/share/applications/notes.desktop', args: '', hidden: false });
  assert.equal(out.unnamed, 'Open Notes');
  assert.equal(out.template, 'Open Notes');
  assert.equal(out.emptyRun, 'Open Notes');
  assert.equal(out.kept, 'Mine');
});

test('a list that fails is said once and not asked for again; browse fills the path', async () => {
  await load(page, server);
  const out = await page.evaluate(async () => {
    __fake.handlers.installed_apps = () => {
      throw 'no list';
    };
    const { appPicker, browseProgram } = await import('/main/app_picker.js');
    const first = appPicker(() => {});
    await first.ready;
    const second = appPicker(() => {});
    await second.ready;
    const asked = __fake.calls.filter((c) => c.name === 'installed_apps').length;

    __fake.handlers.pick_program = () => '/home/me/bin/My Tool.sh';
    const option = { name: '' };
    const step = { kind: 'run', path: '', args: '', hidden: false };
    const changed = await browseProgram(option, step);
    __fake.handlers.pick_program = () => null;
    const unchanged = await browseProgram(option, step);
    return { text: first.root.textContent, second: second.root.textContent, asked, changed, unchanged, option, step };
  });
  assert.equal(out.text, 'Could not get the list of programs');
  assert.equal(out.second, 'Could not get the list of programs');
  assert.equal(out.asked, 1);
  assert.equal(out.changed, true);
  assert.equal(out.unchanged, false);
  assert.deepEqual(out.option, { name: 'My Tool' });
  assert.equal(out.step.path, '/home/me/bin/My Tool.sh');
});
