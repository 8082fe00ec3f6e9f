// Donations in the main window: the test form of the live tab, which fires a made-up donation
// through the matcher, and the DonationAlerts panel of the connection tab (the widget token, a
// fresh connection, whether the dashboard's test alerts count).
import { invoke } from '../lib/ipc.js';
import { byId, el, errorText } from './dom.js';
import { registerPane } from './panes.js';

// The token out of whatever the streamer pasted: the alert widget's link carries it as the query
// parameter "token"; anything else is taken as the bare token.
export function tokenFrom(pasted) {
  const text = String(pasted ?? '').trim();
  const at = text.indexOf('token=');
  if (at < 0) return text;
  return text.slice(at + 'token='.length).split(/[&#\s]/, 1)[0];
}

// An amount the back end can fire: a finite number above zero. An empty or unreadable field reads
// as no number at all, and so does an overflow such as 1e999, which would travel as null.
function amountFrom(field) {
  const raw = field.value.trim();
  const amount = raw === '' ? Number.NaN : Number(raw);
  return Number.isFinite(amount) && amount > 0 ? amount : null;
}

// ---- Live tab: test donation ------------------------------------------------------------------

function buildTestForm(services) {
  const amount = el('input', {
    class: 'field__input',
    id: 'test-amount',
    attrs: { type: 'number', min: '0', step: 'any', inputmode: 'decimal', autocomplete: 'off' },
  });
  const text = el('input', {
    class: 'field__input',
    id: 'test-text',
    attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false' },
  });
  const reply = el('p', { class: 'test-form__reply', id: 'test-reply', attrs: { role: 'status', 'aria-live': 'polite' } });
  let asked = 0; // only the answer to the latest press is shown

  // A notice is a catalogue text and follows the page language; a reply or an error from the back
  // end is shown as it came.
  const show = ({ key, message, tone }) => {
    if (key) {
      reply.dataset.i18n = key;
      reply.textContent = services.pageTranslate(key);
    } else {
      delete reply.dataset.i18n;
      reply.textContent = message;
    }
    if (tone) reply.dataset.tone = tone;
    else delete reply.dataset.tone;
  };

  const fire = async (event) => {
    event.preventDefault();
    const seq = ++asked;
    const value = amountFrom(amount);
    if (value === null) {
      show({ key: 'live.test.need_amount', tone: 'note' });
      amount.focus();
      return;
    }
    show({ message: '' });
    try {
      const outcome = await invoke('test_amount', { amount: value, text: text.value });
      if (seq === asked) show({ message: typeof outcome === 'string' ? outcome : String(outcome ?? '') });
    } catch (error) {
      const message = errorText(error);
      if (seq === asked) show({ message, tone: 'bad' });
      services.toast(message, true);
    }
  };

  const field = (input, key) =>
    el('label', { class: 'field' }, [el('span', { class: 'field__label', data: { i18n: key } }), input]);

  return el('section', { class: 'panel test-panel' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'live.test.title' } }),
    el('form', { class: 'test-form', attrs: { novalidate: true }, on: { submit: fire } }, [
      field(amount, 'live.test.amount'),
      field(text, 'live.test.text'),
      el('button', { class: 'btn btn--accent', id: 'test-go', attrs: { type: 'submit' }, data: { i18n: 'live.test.go' } }),
    ]),
    reply,
  ]);
}

// ---- Connection tab: DonationAlerts -----------------------------------------------------------

const EYE_OPEN =
  'M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z|M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z';
const EYE_SHUT = `${EYE_OPEN}|M4 4l16 16`;

function icon(paths) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of paths.split('|')) {
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

function buildDonationAlerts(services) {
  const { cfg, commit, pageTranslate, toast } = services;

  const token = el('input', {
    class: 'field__input field__input--secret',
    id: 'token',
    attrs: { type: 'password', autocomplete: 'off', spellcheck: 'false', autocapitalize: 'off' },
  });
  const stored = () => (typeof cfg()?.token === 'string' ? cfg().token : '');
  token.value = stored();
  // Every edit saves the token at once (commit waits for the last one), so a link pasted and left
  // as it is counts; once the field is left it shows the token that was kept.
  token.addEventListener('input', () => {
    if (!cfg()) return;
    cfg().token = tokenFrom(token.value);
    commit();
  });
  token.addEventListener('change', () => {
    if (token.value !== stored()) token.value = stored();
  });

  const eye = el('button', { class: 'icon-btn', id: 'token-eye', attrs: { type: 'button', 'aria-controls': 'token' } });
  const renderEye = () => {
    const shown = token.type === 'text';
    const key = shown ? 'setup.da.hide' : 'setup.da.show';
    eye.setAttribute('aria-pressed', String(shown));
    eye.dataset.i18nAriaLabel = key;
    eye.setAttribute('aria-label', pageTranslate(key));
    eye.replaceChildren(icon(shown ? EYE_SHUT : EYE_OPEN));
  };
  eye.addEventListener('click', () => {
    token.type = token.type === 'password' ? 'text' : 'password';
    renderEye();
  });
  renderEye();

  const reconnect = el('button', {
    class: 'btn',
    id: 'reconnect',
    attrs: { type: 'button' },
    data: { i18n: 'setup.da.reconnect' },
    on: { click: () => invoke('reconnect').catch((error) => toast(errorText(error), true)) },
  });

  // The back end's default is on, so a copy without the member reads as on.
  const testAlertsOn = () => cfg()?.use_test_alerts !== false;
  const useTest = el('button', { class: 'switch', id: 'use-test', attrs: { type: 'button', role: 'switch' } }, [
    el('span', { class: 'switch__track', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'switch__knob' })]),
    el('span', { class: 'switch__label', data: { i18n: 'setup.da.use_test' } }),
  ]);
  const renderUseTest = () => useTest.setAttribute('aria-checked', String(testAlertsOn()));
  useTest.addEventListener('click', () => {
    if (!cfg()) return;
    cfg().use_test_alerts = !testAlertsOn();
    commit();
    renderUseTest();
  });
  renderUseTest();

  return el('section', { class: 'panel da-panel', id: 'da-panel' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'setup.da.title' } }),
    el('div', { class: 'field' }, [
      el('label', { class: 'field__label', attrs: { for: 'token' }, data: { i18n: 'setup.da.token' } }),
      el('div', { class: 'da-panel__row' }, [el('div', { class: 'secret' }, [token, eye]), reconnect]),
    ]),
    useTest,
  ]);
}

registerPane('live', {
  build(services) {
    const pane = byId('pane-live');
    const form = buildTestForm(services);
    // Above the feed, below whatever else the tab puts before it.
    const feed = pane.querySelector('.feed-panel');
    if (feed) feed.before(form);
    else pane.append(form);
  },
});

registerPane('setup', {
  build(services) {
    // DonationAlerts opens the connection tab.
    byId('pane-setup').prepend(buildDonationAlerts(services));
  },
});
