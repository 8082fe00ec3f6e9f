// The Twitch-events panel of the connection tab: cheers as donations (on/off, the rate) and one row
// per event (follow, raid, sub, resub, gift) with its action: nothing, a key action, or the
// roulette. Each row and the cheer block have a test button. Every edit changes the page's copy of
// the settings and commits it. Names come in as text.
import { invoke, listen } from '../lib/ipc.js';
import { byId, el, errorText } from './dom.js';
import { keyActions } from './key_actions.js';
import { registerPane } from './panes.js';

const EVENTS = ['follow', 'raid', 'sub', 'resub', 'gift'];
const KINDS = ['off', 'key', 'roulette'];

// The number typed, or 0 when it does not read as one.
function typed(field) {
  const value = Number(field.value);
  return field.value.trim() !== '' && Number.isFinite(value) ? value : 0;
}

function buildTwitchEvents(services) {
  const { cfg, commit, pageTranslate, toast } = services;
  // The section to edit, made when the copy has none yet.
  const events = () => {
    const c = cfg();
    if (!c) return null;
    c.twitch_events ??= {};
    return c.twitch_events;
  };
  const keys = keyActions(cfg);
  let info = { login: '', bits_ok: true, subs_ok: true };

  const test = async (kind) => {
    try {
      await invoke('twitch_events_test', { kind });
      toast(pageTranslate('setup.twev.tested'));
    } catch (failure) {
      toast(errorText(failure), true);
    }
  };

  const keyOptions = () => keys.list().map(({ id, label }) => ({ value: id, label }));

  // ---- the cheer block
  const bitsOn = el('button', { class: 'switch', id: 'twev-bits-on', attrs: { type: 'button', role: 'switch' } }, [
    el('span', { class: 'switch__track', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'switch__knob' })]),
    el('span', { class: 'switch__label', data: { i18n: 'setup.twev.bits_on' } }),
  ]);
  bitsOn.addEventListener('click', () => {
    const e = events();
    if (!e) return;
    e.bits_on = e.bits_on === false;
    commit();
    render();
  });
  const rate = el('input', { class: 'field__input', id: 'twev-rate', attrs: { type: 'number', min: '1', max: '100000', step: '1' } });
  rate.addEventListener('input', () => {
    const e = events();
    if (!e) return;
    e.rub_per_100_bits = Math.max(1, typed(rate));
    commit();
  });
  const bitsRelogin = el('p', { class: 'panel__hint', id: 'twev-bits-relogin', data: { i18n: 'setup.twev.bits_relogin' } });
  const subsRelogin = el('p', { class: 'panel__hint', id: 'twev-subs-relogin', data: { i18n: 'setup.twev.subs_relogin' } });

  // ---- the rows
  const rows = EVENTS.map((event) => {
    const kind = el('select', { class: 'field__input', id: `twev-${event}-kind` });
    const key = el('select', { class: 'field__input', id: `twev-${event}-key` });
    const extra = { raid: 'raid_min_viewers', gift: 'gift_min_count' }[event];
    const threshold = extra
      ? el('input', { class: 'field__input', id: `twev-${event}-min`, attrs: { type: 'number', min: '1', max: '100000', step: '1' } })
      : null;
    const action = () => {
      const e = events();
      if (!e) return null;
      e[event] ??= { kind: 'off', key: '', steps: [] };
      return e[event];
    };
    kind.addEventListener('change', () => {
      const a = action();
      if (!a) return;
      a.kind = kind.value;
      commit();
      render();
    });
    key.addEventListener('change', () => {
      const a = action();
      if (!a) return;
      a.key = key.value;
      commit();
    });
    threshold?.addEventListener('change', () => {
      const e = events();
      if (!e) return;
      e[extra] = Math.max(1, Math.round(typed(threshold)));
      threshold.value = String(e[extra]);
      commit();
    });
    const row = el('div', { class: 'twev-row', id: `twev-${event}` }, [
      el('span', { class: 'twev-row__name', data: { i18n: `setup.twev.${event}` } }),
      el('label', { class: 'field' }, [el('span', { class: 'field__label', data: { i18n: 'setup.twev.action' } }), kind]),
      el('label', { class: 'field twev-row__key' }, [el('span', { class: 'field__label', data: { i18n: 'setup.twev.key' } }), key]),
      threshold &&
        el('label', { class: 'field' }, [el('span', { class: 'field__label', data: { i18n: `setup.twev.${event === 'raid' ? 'raid_min' : 'gift_min'}` } }), threshold]),
      el('button', { class: 'btn', attrs: { type: 'button' }, data: { i18n: 'setup.twev.test' }, on: { click: () => test(event) } }),
    ]);
    const draw = () => {
      const a = cfg()?.twitch_events?.[event] ?? { kind: 'off', key: '' };
      const kinds = KINDS.includes(a.kind) ? KINDS : [a.kind, ...KINDS]; // a stored "steps" stays until changed
      kind.replaceChildren(
        ...kinds.map((k) =>
          el('option', { attrs: { value: k, selected: k === a.kind }, text: KINDS.includes(k) ? pageTranslate(`setup.twev.kind.${k}`) : k }),
        ),
      );
      kind.value = a.kind;
      const options = keyOptions();
      const stored = typeof a.key === 'string' ? a.key : '';
      const list = [el('option', { attrs: { value: '' }, text: pageTranslate('setup.twev.no_key') })];
      for (const o of options) list.push(el('option', { attrs: { value: o.value }, text: o.label }));
      if (stored !== '' && !options.some((o) => o.value === stored)) {
        list.push(el('option', { attrs: { value: stored }, text: pageTranslate('setup.twev.key_gone') }));
      }
      key.replaceChildren(...list);
      key.value = stored;
      row.querySelector('.twev-row__key').hidden = a.kind !== 'key';
      if (threshold && document.activeElement !== threshold) threshold.value = String(cfg()?.twitch_events?.[extra] ?? 1);
    };
    return { row, draw };
  });

  // Drawing reads the settings only: nothing is added to them until the streamer edits.
  const render = () => {
    const e = cfg()?.twitch_events ?? {};
    bitsOn.setAttribute('aria-checked', String(e.bits_on !== false));
    if (document.activeElement !== rate) rate.value = String(e.rub_per_100_bits ?? 100);
    // A sign-in without the access asks for a new one; no sign-in at all asks for one.
    const signedIn = typeof info.login === 'string' && info.login !== '';
    bitsRelogin.hidden = info.bits_ok !== false;
    subsRelogin.hidden = info.subs_ok !== false;
    bitsRelogin.dataset.i18n = signedIn ? 'setup.twev.bits_relogin' : 'setup.twev.bits_login';
    subsRelogin.dataset.i18n = signedIn ? 'setup.twev.subs_relogin' : 'setup.twev.subs_login';
    bitsRelogin.textContent = pageTranslate(bitsRelogin.dataset.i18n);
    subsRelogin.textContent = pageTranslate(subsRelogin.dataset.i18n);
    for (const r of rows) r.draw();
  };

  // The games' catalogues name their actions; ask for those not asked yet, then draw again.
  const refresh = async () => {
    try {
      info = (await invoke('twitch_events_info')) ?? info;
    } catch {
      // keeps the last answer
    }
    await keys.loadCatalogues();
    render();
  };

  listen('twitch-auth', refresh);
  listen('twitch-status', refresh);

  const panel = el('section', { class: 'panel twev-panel', id: 'twev-panel' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'setup.twev.title' } }),
    el('p', { class: 'panel__hint', data: { i18n: 'setup.twev.hint' } }),
    el('div', { class: 'twev-bits' }, [
      bitsOn,
      el('label', { class: 'field' }, [el('span', { class: 'field__label', data: { i18n: 'setup.twev.bits_rate' } }), rate]),
      el('button', { class: 'btn', id: 'twev-bits-test', attrs: { type: 'button' }, data: { i18n: 'setup.twev.test' }, on: { click: () => test('bits') } }),
    ]),
    bitsRelogin,
    ...rows.map((r) => r.row),
    subsRelogin,
  ]);
  render();
  return { panel, refresh, render };
}

let panel = null;

registerPane('setup', {
  build(services) {
    panel = buildTwitchEvents(services);
    const login = byId('tw-login');
    if (login) login.after(panel.panel);
    else byId('pane-setup').append(panel.panel);
    panel.refresh();
  },
  show() {
    panel?.refresh();
  },
  config() {
    panel?.render();
  },
  language() {
    panel?.render();
  },
});
