// The Twitch sign-in box of the connection tab: "Sign in with Twitch" asks the back end for a
// device code, which is shown with the address to type it at (the back end opens Twitch's page in
// the browser); the result arrives later as "twitch-auth" (the login) or "twitch-auth-error" (a
// text). Cancel gives the pending code up; the sign-out asks whether the other ZAV programs sign
// out too. The application id field sits here as well. Every text from the back end goes in as text.
import { invoke, listen } from '../lib/ipc.js';
import { byId, el, errorText } from './dom.js';
import { registerPane } from './panes.js';

const byIdIn = (root, id) => root.querySelector(`#${id}`);

function buildTwitchLogin(services) {
  const { cfg, commit, pageTranslate, toast, onPageLanguage } = services;
  // What the box shows: 'out', 'asking', 'code' (with the code), 'in' (with the login).
  let view = { mode: 'out' };
  let asked = 0; // only the answer to the latest press counts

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

  const signedInLogin = () => {
    const auth = cfg()?.twitch_auth;
    return auth && typeof auth.login === 'string' && auth.login !== '' ? auth.login : null;
  };

  const render = () => {
    go.hidden = view.mode === 'code' || view.mode === 'in';
    go.disabled = view.mode === 'asking';
    code.hidden = cancel.hidden = view.mode !== 'code';
    who.hidden = logout.hidden = view.mode !== 'in';
    if (view.mode !== 'in') ask.hidden = true;
    if (view.mode === 'code') code.textContent = pageTranslate('setup.twitch.code', { code: view.code, url: view.url });
    if (view.mode === 'in') who.textContent = pageTranslate('setup.twitch.signed_in', { login: view.login });
    error.hidden = !error.textContent;
  };

  const showError = (text) => {
    error.textContent = text;
    render();
  };

  go.addEventListener('click', async () => {
    const seq = ++asked;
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
    ++asked;
    view = { mode: 'in', login: String(login ?? '') };
    showError('');
    const auth = cfg()?.twitch_auth;
    if (auth) auth.login = view.login;
  });
  listen('twitch-auth-error', (text) => {
    if (view.mode !== 'code') return;
    view = { mode: 'out' };
    showError(String(text ?? ''));
  });

  const fromSettings = () => {
    if (view.mode === 'code' || view.mode === 'asking') return;
    const login = signedInLogin();
    view = login === null ? { mode: 'out' } : { mode: 'in', login };
    render();
  };
  fromSettings();
  onPageLanguage?.(render);

  const box = el('section', { class: 'panel tw-panel', id: 'tw-login' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'setup.twitch.title' } }),
    go,
    el('div', { class: 'tw-panel__pending' }, [code, cancel]),
    el('div', { class: 'tw-panel__who-row' }, [who, logout]),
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
