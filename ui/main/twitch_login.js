// The Twitch sign-in box of the connection tab: "Sign in with Twitch" asks the back end for a
// device code, which is shown with the address to type it at (the back end opens Twitch's page in
// the browser); the result arrives later as "twitch-auth" (the login) or "twitch-auth-error" (a
// text). Cancel gives the pending code up; the sign-out asks whether the other ZAV programs sign
// out too. A sign-in Twitch no longer renews ("twitch-auth-expired", or `expired` in
// twitch_events_info) shows as expired with the button to sign in again; a sign-in without some
// access says which and what does not arrive without it. The application id field sits here as
// well. Every text from the back end goes in as text.
import { invoke, listen } from '../lib/ipc.js';
import { byId, el, errorText } from './dom.js';
import { registerPane } from './panes.js';

const byIdIn = (root, id) => root.querySelector(`#${id}`);

function buildTwitchLogin(services) {
  const { cfg, commit, pageTranslate, toast, onPageLanguage } = services;
  // What the box shows: 'out', 'asking', 'code' (with the code), 'in' or 'expired' (with the login).
  let view = { mode: 'out' };
  // What the back end says of the sign-in (twitch_events_info); null until it answered.
  let access = null;
  let asked = 0; // only the answer to the latest press counts
  // Set by cancel until the next press: a sign-in Twitch completed a moment before the cancel is
  // taken back by the back end and must not show as signed in.
  let cancelled = false;

  const go = el('button', { class: 'btn btn--accent', id: 'tw-login-go', attrs: { type: 'button' }, data: { i18n: 'setup.twitch.login' } });
  const code = el('p', { class: 'tw-panel__code', id: 'tw-code', attrs: { role: 'status', 'aria-live': 'polite' } });
  const cancel = el('button', { class: 'link-btn', id: 'tw-cancel', attrs: { type: 'button' }, data: { i18n: 'setup.twitch.cancel' } });
  const who = el('p', { class: 'tw-panel__who', id: 'tw-who' });
  const logout = el('button', { class: 'btn', id: 'tw-logout', attrs: { type: 'button' }, data: { i18n: 'setup.twitch.logout' } });
  // The sign-out asks whether the other ZAV programs sign out too.
  const ask = el('div', { class: 'tw-panel__ask', id: 'tw-ask', attrs: { role: 'group' } }, [
    el('p', { data: { i18n: 'voice.login.out_ask' } }),
    el('button', { class: 'btn', id: 'tw-out-all', attrs: { type: 'button' }, data: { i18n: 'voice.login.out_all' } }),
    el('button', { class: 'btn', id: 'tw-out-here', attrs: { type: 'button' }, data: { i18n: 'voice.login.out_here' } }),
    el('button', { class: 'link-btn', id: 'tw-out-cancel', attrs: { type: 'button' }, data: { i18n: 'voice.login.cancel' } }),
  ]);
  ask.hidden = true;
  const clientId = el('input', {
    class: 'field__input',
    id: 'tw-client-id',
    attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false', autocapitalize: 'off' },
  });
  const error = el('p', { class: 'tw-panel__error', id: 'tw-error', attrs: { role: 'alert' } });
  // Which access the sign-in lacks, one line each.
  const lacks = el('div', { class: 'panel__hint panel__hint--warn', id: 'tw-lacks' });

  const signedInLogin = () => {
    const auth = cfg()?.twitch_auth;
    return auth && typeof auth.login === 'string' && auth.login !== '' ? auth.login : null;
  };

  const render = () => {
    const signed = view.mode === 'in' || view.mode === 'expired';
    go.hidden = view.mode === 'code' || view.mode === 'in';
    go.disabled = view.mode === 'asking';
    go.dataset.i18n = view.mode === 'expired' ? 'setup.twitch.login_again' : 'setup.twitch.login';
    go.textContent = pageTranslate(go.dataset.i18n);
    code.hidden = cancel.hidden = view.mode !== 'code';
    who.hidden = logout.hidden = !signed;
    if (!signed) ask.hidden = true;
    if (view.mode === 'code') code.textContent = pageTranslate('setup.twitch.code', { code: view.code, url: view.url });
    if (view.mode === 'in') who.textContent = pageTranslate('setup.twitch.signed_in', { login: view.login });
    if (view.mode === 'expired') who.textContent = pageTranslate('setup.twitch.expired', { login: view.login });
    const missing = [];
    if (view.mode === 'in' && access && access.login === view.login) {
      if (access.points_ok === false) missing.push('setup.twitch.lacks_points');
      if (access.bits_ok === false) missing.push('setup.twitch.lacks_bits');
      if (access.subs_ok === false) missing.push('setup.twitch.lacks_subs');
    }
    lacks.replaceChildren(...missing.map((key) => el('p', { text: pageTranslate(key) })));
    lacks.hidden = missing.length === 0;
    error.hidden = !error.textContent;
  };

  // Asks the back end what the sign-in allows and whether it is still renewed; draws again.
  let askedAccess = 0;
  const refreshAccess = async () => {
    const seq = ++askedAccess;
    let info;
    try {
      info = await invoke('twitch_events_info');
    } catch {
      return; // keeps the last answer
    }
    if (seq !== askedAccess || !info || typeof info !== 'object') return;
    access = info;
    if (view.mode === 'in' && info.expired === true && info.login === view.login) view = { mode: 'expired', login: view.login };
    render();
  };

  const showError = (text) => {
    error.textContent = text;
    render();
  };

  go.addEventListener('click', async () => {
    const seq = ++asked;
    cancelled = false;
    view = { mode: 'asking' };
    showError('');
    try {
      const device = await invoke('twitch_login');
      if (seq !== asked) return;
      view = { mode: 'code', code: String(device?.user_code ?? ''), url: String(device?.verification_uri ?? '') };
      render();
    } catch (failure) {
      if (seq !== asked) return;
      view = { mode: 'out' };
      showError(errorText(failure));
    }
  });

  cancel.addEventListener('click', async () => {
    ++asked;
    cancelled = true;
    view = { mode: 'out' };
    render();
    try {
      await invoke('twitch_logout');
    } catch (failure) {
      toast(errorText(failure), true);
    }
  });

  logout.addEventListener('click', () => {
    ask.hidden = false;
  });
  const signOut = async (everywhere) => {
    ask.hidden = true;
    try {
      await invoke('twitch_logout', { everywhere });
      const auth = cfg()?.twitch_auth;
      if (auth) Object.assign(auth, { login: '', broadcaster_id: '', scopes: [], shared: false });
      view = { mode: 'out' };
      render();
      toast(pageTranslate(everywhere ? 'voice.login.out_all_done' : 'voice.login.out_here_done'));
    } catch (failure) {
      toast(errorText(failure), true);
    }
  };
  byIdIn(ask, 'tw-out-all').addEventListener('click', () => signOut(true));
  byIdIn(ask, 'tw-out-here').addEventListener('click', () => signOut(false));
  byIdIn(ask, 'tw-out-cancel').addEventListener('click', () => {
    ask.hidden = true;
  });

  // The application id: a change while signed in ends that sign-in, which belongs to the old id.
  clientId.value = typeof cfg()?.tts?.client_id === 'string' ? cfg().tts.client_id : '';
  clientId.addEventListener('change', async () => {
    const tts = cfg()?.tts;
    if (!tts || clientId.value === (tts.client_id ?? '')) return;
    tts.client_id = clientId.value;
    commit();
    if (view.mode !== 'in') return;
    ++asked;
    view = { mode: 'out' };
    render();
    try {
      await invoke('twitch_logout');
      toast(pageTranslate('voice.login.client_changed'));
    } catch (failure) {
      toast(errorText(failure), true);
    }
  });

  listen('twitch-auth', (login) => {
    if (cancelled) return;
    ++asked;
    view = { mode: 'in', login: String(login ?? '') };
    access = null;
    showError('');
    const auth = cfg()?.twitch_auth;
    if (auth) auth.login = view.login;
    refreshAccess();
  });
  listen('twitch-auth-expired', (login) => {
    if (view.mode !== 'in') return;
    if (String(login ?? '') !== view.login) return;
    view = { mode: 'expired', login: view.login };
    render();
  });
  listen('twitch-auth-error', (text) => {
    if (view.mode !== 'code') return;
    view = { mode: 'out' };
    showError(String(text ?? ''));
  });

  const fromSettings = () => {
    if (view.mode === 'code' || view.mode === 'asking') return;
    const login = signedInLogin();
    if (login === null) view = { mode: 'out' };
    else if (view.mode !== 'expired' || view.login !== login) view = { mode: 'in', login };
    render();
    if (login !== null) refreshAccess();
  };
  fromSettings();
  onPageLanguage?.(render);

  const box = el('section', { class: 'panel tw-panel', id: 'tw-login' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'setup.twitch.title' } }),
    go,
    el('div', { class: 'tw-panel__pending' }, [code, cancel]),
    el('div', { class: 'tw-panel__who-row' }, [who, logout]),
    lacks,
    ask,
    error,
    el('label', { class: 'field tw-panel__client' }, [
      el('span', { class: 'field__label', data: { i18n: 'setup.twitch.client_id' } }),
      clientId,
    ]),
  ]);
  return { box, fromSettings };
}

let box = null;

registerPane('setup', {
  build(services) {
    box = buildTwitchLogin(services);
    const pane = byId('pane-setup');
    const da = byId('da-panel');
    if (da) da.after(box.box);
    else pane.prepend(box.box);
  },
  config() {
    box?.fromSettings();
  },
});
