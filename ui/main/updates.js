// The update strip under the title bar, the check button in it, and the one dialog that shows
// either what is new in the coming version or, once after an update, what changed. Every decision
// lies in the back end; the page only shows and asks (update_state, update_check, update_install,
// update_skip, update_seen, update_history, and the event "update").
import { el, errorText } from './dom.js';

const CHECK_SETTLE_MS = 2500;
const CLOSE_MS = 260;
const STRIP_KEYS = new Set(['available', 'downloading', 'downloading_pct', 'installing', 'error']);

// True when version a is newer than b: dot-separated numbers, a missing or odd part counting as 0.
export function versionNewer(a, b) {
  const pa = String(a ?? '').split('.');
  const pb = String(b ?? '').split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i += 1) {
    const x = Number.parseInt(pa[i], 10) || 0;
    const y = Number.parseInt(pb[i], 10) || 0;
    if (x !== y) return x > y;
  }
  return false;
}

// "2025-03-07" -> "7.03.2025"; "" when the date is not complete.
export function shortDate(date) {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(String(date ?? ''));
  if (!m) return '';
  return `${Number(m[3])}.${m[2]}.${m[1]}`;
}

// A release's notes as one history entry: lines that begin with a dash are its changes, the first
// other line its summary.
export function notesEntry(version, notes) {
  const lines = String(notes ?? '')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);
  const changes = [];
  let summary = '';
  for (const line of lines) {
    const bullet = /^[-–—]\s*/.exec(line);
    if (bullet) changes.push(line.slice(bullet[0].length));
    else if (!summary) summary = line;
  }
  return { version, date: '', summary, changes };
}

// What the strip and the check button show for a status.
export function stripView(status) {
  const state = String(status?.state ?? 'idle');
  const progress = Number(status?.progress) || 0;
  const key = state === 'downloading' && progress !== 0 ? 'downloading_pct' : state;
  return {
    shown: STRIP_KEYS.has(key),
    key: `updates.strip.${key}`,
    params: { version: status?.version ?? '', detail: status?.detail ?? '', percent: Math.floor(progress * 100 + 0.5) },
    open: state === 'available',
    go: state === 'available' || state === 'error',
    goKey: state === 'error' ? 'updates.retry' : 'updates.update',
    isNew: state === 'available',
  };
}

export function startUpdates({ invoke, listen, toast, t, onPageLanguage }) {
  let status = { state: 'idle' };
  let running = '';
  let checking = false;
  // The failure of the last check the button started, shown in the strip until a check succeeds or
  // the back end has something to say.
  let checkFailure = '';

  const strip = el('div', { class: 'upd', id: 'upd' }, [
    el('span', { class: 'upd__text', id: 'upd-text' }),
    el('button', { class: 'upd__link', id: 'upd-open', attrs: { type: 'button' } }),
    el('button', { class: 'upd__link', id: 'upd-go', attrs: { type: 'button' } }),
  ]);
  strip.hidden = true;
  document.querySelector('.bar')?.after(strip);

  const button = el('button', { class: 'bar-btn upd-btn', id: 'upd-btn', attrs: { type: 'button' } });
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const arrow = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  arrow.setAttribute('d', 'M20 12a8 8 0 1 1-2.3-5.6M20 4v4h-4');
  svg.append(arrow);
  button.append(svg);
  document.getElementById('upd-slot')?.append(button);

  const title = el('h2', { class: 'upd-dlg__title', id: 'upd-dlg-title' });
  const list = el('div', { class: 'upd-dlg__list', id: 'upd-dlg-list' });
  const actions = el('div', { class: 'upd-dlg__actions', id: 'upd-dlg-actions' });
  const close = el('button', { class: 'upd-dlg__close', data: { act: 'later' }, attrs: { type: 'button' } });
  close.textContent = '×';
  const dialog = el('div', { class: 'upd-dlg', id: 'upd-dlg' }, [
    el('div', { class: 'upd-dlg__backdrop', data: { act: 'later' } }),
    el('div', { class: 'upd-dlg__panel', attrs: { role: 'dialog' } }, [close, title, list, actions]),
  ]);
  dialog.hidden = true;
  document.body.append(dialog);

  const failureShown = () => checkFailure !== '' && !stripView(status).shown;
  const render = () => {
    const view = stripView(status);
    const failed = failureShown();
    strip.hidden = !view.shown && !failed;
    strip.classList.toggle('is-bad', failed);
    if (view.shown) strip.querySelector('#upd-text').textContent = t(view.key, view.params);
    else if (failed) strip.querySelector('#upd-text').textContent = checkFailure;
    const open = strip.querySelector('#upd-open');
    open.hidden = !view.open;
    open.textContent = t('bar.whats_new');
    const go = strip.querySelector('#upd-go');
    go.hidden = !view.go && !failed;
    go.textContent = t(failed ? 'updates.retry' : view.goKey);
    button.classList.toggle('is-new', view.isNew);
    const tip = view.isNew ? t('updates.button.new', { version: status.version ?? '' }) : t('updates.button.check');
    button.title = tip;
    button.setAttribute('aria-label', tip);
    close.setAttribute('aria-label', t('help.close'));
  };

  const fill = (entries) => {
    list.replaceChildren();
    if (!entries.length) {
      list.append(el('p', { class: 'upd-dlg__hint' }));
      list.lastChild.textContent = t('updates.notes_failed');
      return;
    }
    entries.forEach((entry, index) => {
      const heading = el('h3', { class: 'upd-dlg__version' });
      const date = shortDate(entry.date);
      heading.textContent = date ? `${entry.version} · ${date}` : String(entry.version ?? '');
      const section = el('section', { class: 'upd-dlg__entry' }, [heading]);
      section.style.setProperty('--i', String(index));
      if (entry.summary) {
        const p = el('p');
        p.textContent = String(entry.summary);
        section.append(p);
      }
      const changes = Array.isArray(entry.changes) ? entry.changes : [];
      if (changes.length) {
        const ul = el('ul');
        for (const change of changes) {
          const li = el('li');
          li.textContent = String(change);
          ul.append(li);
        }
        section.append(ul);
      }
      list.append(section);
    });
  };

  const openDialog = (heading, entries, buttons) => {
    title.textContent = heading;
    fill(entries);
    actions.replaceChildren(
      ...buttons.map(([act, key, main]) => {
        const b = el('button', { class: main ? 'btn btn--main' : 'btn', data: { act }, attrs: { type: 'button' } });
        b.textContent = t(key);
        return b;
      }),
    );
    // A close still on its way would hide the dialog just opened.
    clearTimeout(closeTimer);
    closeTimer = null;
    dialog.hidden = false;
    requestAnimationFrame(() => dialog.classList.add('is-open'));
  };
  let closeTimer = null;
  const closeDialog = () => {
    dialog.classList.remove('is-open');
    clearTimeout(closeTimer);
    closeTimer = setTimeout(() => {
      closeTimer = null;
      dialog.hidden = true;
    }, CLOSE_MS);
  };

  const history = async () => {
    try {
      const value = await invoke('update_history');
      return Array.isArray(value) ? value.filter((e) => e && typeof e === 'object') : [];
    } catch {
      return [];
    }
  };

  const whatsNew = async () => {
    const target = status.version ?? '';
    const entries = (await history()).filter(
      (e) => versionNewer(e.version, running) && !versionNewer(e.version, target),
    );
    if (!entries.some((e) => e.version === target) && status.notes) entries.unshift(notesEntry(target, status.notes));
    openDialog(t('updates.whats_new', { version: target }), entries, [
      ['go', 'updates.now', true],
      ['later', 'updates.later', false],
      ['skip', 'updates.skip', false],
    ]);
  };

  const install = () => invoke('update_install').catch(() => {});

  dialog.addEventListener('click', (event) => {
    const act = event.target instanceof Element ? event.target.closest('[data-act]')?.dataset.act : null;
    if (!act) return;
    closeDialog();
    if (act === 'go') install();
    if (act === 'skip') {
      const version = status.version ?? '';
      invoke('update_skip', { version }).catch(() => {});
      toast(t('updates.skipped', { version }));
    }
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !dialog.hidden) closeDialog();
  });
  strip.querySelector('#upd-open').addEventListener('click', () => whatsNew());
  const check = async () => {
    if (checking) return;
    checking = true;
    button.classList.add('is-checking');
    // A release found comes as an "update" event; a failed check answers with the feed's line.
    let failure = '';
    try {
      await invoke('update_check');
    } catch (error) {
      failure = errorText(error) || t('updates.check_failed_plain');
    }
    setTimeout(() => {
      checking = false;
      button.classList.remove('is-checking');
      checkFailure = status.state === 'available' ? '' : failure;
      render();
      if (status.state === 'available') return;
      if (failure) toast(failure, true);
      else toast(t('updates.none'));
    }, CHECK_SETTLE_MS);
  };
  strip.querySelector('#upd-go').addEventListener('click', () => (failureShown() ? check() : install()));
  button.addEventListener('click', () => (status.state === 'available' ? whatsNew() : check()));

  listen('update', (payload) => {
    status = payload && typeof payload === 'object' ? payload : { state: 'idle' };
    if (stripView(status).shown) checkFailure = '';
    render();
  });
  onPageLanguage(render);
  render();

  // The start: the running version and the status, then, once after an update, what changed.
  (async () => {
    try {
      const start = await invoke('update_state');
      running = String(start?.version ?? '');
      if (start?.update?.state && start.update.state !== 'idle') {
        status = start.update;
        render();
      }
      const seen = String((await invoke('update_seen')) ?? '');
      if (!seen || !versionNewer(running, seen)) return;
      const entries = (await history()).filter((e) => versionNewer(e.version, seen) && !versionNewer(e.version, running));
      if (entries.length) openDialog(t('updates.updated', { version: running }), entries, [['ok', 'updates.ok', true]]);
    } catch {
      // A back end without updates: the strip stays hidden and the check button only checks.
    }
  })();
  return { render, state: () => status };
}
