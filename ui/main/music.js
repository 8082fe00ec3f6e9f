// The music tab: the player and the queue with the same state and buttons as the OBS dock, a field
// to add a track, the two page addresses for OBS, and the settings of the song requests. The buttons
// call `music_cmd`; the state comes from `music_state` and the "music" and "music-progress" events;
// every setting edits the page's copy and saves it.
import { invoke, listen } from '../lib/ipc.js';
import { rowDragging, seconds, text } from '../lib/music_pages.js';
import { byId, copyField, el, errorText, redrawKeeping } from './dom.js';
import { t, translateElements } from './i18n.js';
import { registerPane } from './panes.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const two = (n) => String(n).padStart(2, '0');
export function clockText(value) {
  const s = seconds(value);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}
const listText = (list) => (Array.isArray(list) ? list.join(', ') : '');
const listFrom = (value) =>
  String(value)
    .split(',')
    .map((part) => part.trim())
    .filter(Boolean);

// The player's buttons draw their own icons: the interface fonts have no media symbols.
const ICONS = {
  prev: ['M6 5v14', 'M19 5 9 12l10 7z'],
  next: ['M18 5v14', 'M5 5l10 7-10 7z'],
  play: ['M7 5l12 7-12 7z'],
  pause: ['M8 5v14', 'M16 5v14'],
  replay: ['M4 12a8 8 0 1 0 2.3-5.6', 'M4 4v5h5'],
};

function svgIcon(paths) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of paths) {
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

const STATUSES = ['pending', 'queued', 'fetching', 'ready', 'playing', 'failed'];

// ---- small controls ---------------------------------------------------------------------------

function field(key, control) {
  return el('label', { class: 'field' }, [el('span', { class: 'field__label', data: { i18n: key } }), control]);
}

function switchButton(id, key, read, write) {
  const node = el('button', { class: 'switch', id, attrs: { type: 'button', role: 'switch' } }, [
    el('span', { class: 'switch__track', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'switch__knob' })]),
    el('span', { class: 'switch__label', data: { i18n: key } }),
  ]);
  const render = () => node.setAttribute('aria-checked', String(read() === true));
  node.addEventListener('click', () => {
    write(read() !== true);
    render();
  });
  render();
  return { node, render };
}

function select(id, options, read, write) {
  const node = el('select', { class: 'field__input', id });
  for (const [value, key] of options) node.append(el('option', { attrs: { value }, data: { i18n: key } }));
  node.addEventListener('change', () => write(node.value));
  const render = () => (node.value = text(read()));
  render();
  return { node, render };
}

// A whole number kept within [min, max] when the edit ends; the field shows what was kept.
function number(id, { min, max, fallback, step = 1, whole = true }, read, write) {
  const node = el('input', { class: 'field__input field__input--num', id, attrs: { type: 'number', min, max, step } });
  const render = () => (node.value = String(read() ?? fallback));
  node.addEventListener('change', () => {
    let n = Number(node.value);
    if (!Number.isFinite(n) || node.value.trim() === '') n = Number(read() ?? fallback);
    if (whole) n = Math.trunc(n);
    n = Math.min(max, Math.max(min, n));
    write(n);
    node.value = String(n);
  });
  render();
  return { node, render };
}

function textField(id, read, write, { list = false } = {}) {
  const node = el('input', { class: 'field__input', id, attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false' } });
  // A list typed as "a, b, " reads as what is stored: the field keeps its text and caret until the
  // stored list differs.
  const render = () => {
    const stored = list ? listText(read()) : text(read());
    if ((list ? listText(listFrom(node.value)) : node.value) !== stored) node.value = stored;
  };
  node.addEventListener('input', () => write(list ? listFrom(node.value) : node.value));
  render();
  return { node, render };
}

// ---- the tab ------------------------------------------------------------------------------------

function build(services) {
  const { commit, toast } = services;
  const renders = [];
  const keep = (control) => (renders.push(control.render), control.node);

  // The page's music section, made when the first edit needs it.
  const music = () => {
    const config = services.cfg();
    if (!config) return null;
    if (!isObject(config.music)) config.music = {};
    return config.music;
  };
  const part = (name) => {
    const m = music();
    if (!m) return null;
    if (!isObject(m[name])) m[name] = {};
    return m[name];
  };
  const read = (...keys) => {
    let at = services.cfg()?.music;
    for (const k of keys) at = isObject(at) ? at[k] : undefined;
    return at;
  };
  const write = (keys, value) => {
    const holder = keys.length === 1 ? music() : part(keys[0]);
    if (!holder) return;
    holder[keys[keys.length - 1]] = value;
    commit();
  };
  const bind = (...keys) => [() => read(...keys), (value) => write(keys, value)];

  let st = {};
  const failed = (error) => toast(errorText(error), true);
  const command = (action, extra = {}) => invoke('music_cmd', { action, ...extra });
  const act = (action, extra) => command(action, extra).catch(failed);

  // ---- player and queue
  const out = el('p', { class: 'music-out', id: 'music-out' });
  const nowTitle = el('div', { class: 'music-now__title', id: 'music-now-title' });
  const nowSub = el('div', { class: 'music-now__sub', id: 'music-now-sub' });
  const tPos = el('span', { class: 'music-time', id: 'music-t-pos' });
  const tDur = el('span', { class: 'music-time', id: 'music-t-dur' });
  const seek = el('input', { class: 'music-seek', id: 'music-seek', attrs: { type: 'range', min: 0, max: 1, step: 1 }, data: { i18nAriaLabel: 'overlay.dock.seek' } });
  let seeking = false;
  seek.addEventListener('pointerdown', () => (seeking = true));
  seek.addEventListener('input', () => {
    seeking = true;
    tPos.textContent = clockText(seek.value);
  });
  seek.addEventListener('change', () => {
    seeking = false;
    act('seek', { value: Math.floor(Number(seek.value)) });
  });
  seek.addEventListener('pointerup', () => setTimeout(() => (seeking = false)));

  const iconButton = (id, key, icon, onClick) =>
    el('button', { class: 'btn music-btn', id, attrs: { type: 'button' }, data: { i18nTitle: key, i18nAriaLabel: key }, on: { click: onClick } }, [icon]);
  const playIcon = svgIcon(ICONS.play);
  const pauseIcon = svgIcon(ICONS.pause);
  const play = iconButton('music-play', 'overlay.dock.play', playIcon, () => act(st.paused ? 'play' : 'pause'));
  play.append(pauseIcon);
  const mute = el('button', { class: 'btn music-btn', id: 'music-mute', attrs: { type: 'button' } });
  mute.addEventListener('click', () => {
    const m = music();
    if (m) m.muted = st.muted !== true;
    act('mute');
  });
  const volume = el('input', { class: 'music-volume', id: 'music-volume', attrs: { type: 'range', min: 0, max: 100, step: 1 }, data: { i18nAriaLabel: 'overlay.dock.volume' } });
  let changingVolume = false;
  volume.addEventListener('pointerdown', () => (changingVolume = true));
  volume.addEventListener('input', () => (changingVolume = true));
  volume.addEventListener('change', () => {
    changingVolume = false;
    const value = Number(volume.value);
    // The copy follows at once, so a save of another setting cannot set the old volume again.
    const m = music();
    if (m) m.volume = value;
    act('volume', { value });
  });
  volume.addEventListener('pointerup', () => setTimeout(() => (changingVolume = false)));

  const qInfo = el('span', { class: 'music-queue__info', id: 'music-q-info' });
  const rows = el('ol', { class: 'music-rows', id: 'music-rows' });
  const tail = el('div', { class: 'music-tail', id: 'music-tail' });
  const empty = el('p', { class: 'panel__note', id: 'music-empty', data: { i18n: 'overlay.dock.empty' } });
  let drawnItems = null;
  // Rows move by dragging; one dropped below the last row takes the last place.
  const draggable = rowDragging(rows, [tail, empty], (n, index) => act('move', { n, value: index }));

  const statusText = (item) => {
    const status = text(item.status);
    let shown = STATUSES.includes(status) ? t(`overlay.dock.status.${status}`) : status;
    if (status === 'fetching') {
      const p = Number(item.progress);
      shown += ` ${Math.round((Number.isFinite(p) ? p : 0) * 100)}%`;
    }
    return shown;
  };

  const subText = (item) => [text(item.by), text(item.source_title), clockText(item.duration), statusText(item)].filter(Boolean).join(' · ');
  const row = (item, index) => {
    const button = (key, action) =>
      el('button', { class: 'btn music-row__btn', attrs: { type: 'button' }, data: { action, i18n: `overlay.dock.${key}` }, on: { click: () => act(action, { n: item.n }) } });
    const actions = item.status === 'pending' ? [button('approve', 'approve'), button('decline', 'decline')] : [button('remove', 'remove')];
    const node = el('li', { class: 'music-row', attrs: { draggable: 'true' }, data: { n: item.n, index } }, [
      el('span', { class: 'music-row__at', text: index + 1 }),
      el('div', { class: 'music-row__title', text: text(item.title) }),
      el('div', { class: 'music-row__sub', text: subText(item) }),
      el('div', { class: 'music-row__acts' }, [...actions, button('ban_track', 'ban_track'), button('ban_user', 'ban_user')]),
    ]);
    draggable(node, item.n, index);
    return node;
  };

  const current = () => (isObject(st.current) ? st.current : null);
  const duration = () => {
    if (st.dur != null && Number.isFinite(Number(st.dur))) return Number(st.dur);
    const item = current();
    return item && Number.isFinite(Number(item.duration)) ? Number(item.duration) : 0;
  };
  const drawPosition = () => {
    const dur = seconds(duration());
    seek.max = String(Math.max(1, dur));
    if (!seeking) seek.value = String(seconds(st.pos));
    tPos.textContent = clockText(seeking ? seek.value : st.pos);
    tDur.textContent = clockText(dur);
  };
  const drawTotal = () => {
    const items = Array.isArray(st.items) ? st.items : [];
    qInfo.textContent = items.length ? `${items.length} · ${clockText(st.total)}` : '';
  };
  // The rows' tracks in their order, with the buttons each shows: while these stay, a new state
  // (a track's download going on) changes the rows' texts in place, and a button being pressed or
  // holding the focus stays.
  const shapeOf = (items) => JSON.stringify(items.map((item) => [item.n, item.status === 'pending']));
  let drawnShape = null;
  const itemsNow = () => (Array.isArray(st.items) ? st.items.filter(isObject) : []);
  const drawRows = (force = false) => {
    const items = itemsNow();
    const json = JSON.stringify(items);
    if (!force && json === drawnItems) return;
    drawnItems = json;
    if (!force && shapeOf(items) === drawnShape) {
      const drawn = rows.querySelectorAll(':scope > .music-row');
      items.forEach((item, index) => {
        drawn[index].querySelector('.music-row__title').textContent = text(item.title);
        drawn[index].querySelector('.music-row__sub').textContent = subText(item);
      });
      return;
    }
    // The redraw may wait for a click to land: it draws the state of then.
    redrawKeeping(
      rows,
      () => {
        const now = itemsNow();
        rows.replaceChildren(...now.map(row));
        drawnShape = shapeOf(now);
        translateElements(rows);
        empty.hidden = now.length > 0;
      },
      { rowKey: 'n' },
    );
  };

  // ---- pages for OBS
  const pageField = (id) => el('input', { class: 'field__input field__input--secret', id, attrs: { type: 'text', readonly: 'true' } });
  const playerUrl = pageField('music-url');
  const dockUrl = pageField('music-dock-url');
  const copy = (input) => async () => {
    if (await copyField(input)) toast(t('music.tab.copied'));
  };
  const pageRow = (key, input, copyId, renewId, action) =>
    el('div', { class: 'music-page' }, [
      field(key, input),
      el('div', { class: 'music-page__acts' }, [
        el('button', { class: 'btn', id: copyId, attrs: { type: 'button' }, data: { i18n: 'music.tab.copy' }, on: { click: copy(input) } }),
        el('button', { class: 'btn', id: renewId, attrs: { type: 'button' }, data: { i18n: 'music.tab.new_key', i18nTitle: 'music.tab.new_key_hint' }, on: { click: () => act(action) } }),
      ]),
    ]);
  const drawPages = () => {
    for (const [input, value] of [[playerUrl, st.url], [dockUrl, st.dock]]) {
      input.value = text(value);
      input.dataset.i18nPlaceholder = 'music.tab.no_server';
      input.placeholder = t('music.tab.no_server');
    }
  };

  function draw() {
    if (st.enabled === false) out.textContent = t('overlay.dock.out.off');
    else if (st.output === 'obs') out.textContent = t(Number(st.obs) > 0 ? 'overlay.dock.out.obs' : 'overlay.dock.out.obs_closed');
    else out.textContent = t('overlay.dock.out.local');
    const item = current();
    nowTitle.classList.toggle('is-empty', !item);
    nowTitle.textContent = item ? text(item.title) : t('overlay.dock.nothing');
    nowSub.textContent = item ? [text(item.by), text(item.source_title)].filter(Boolean).join(' · ') : '';
    drawPosition();
    playIcon.toggleAttribute('hidden', st.paused !== true);
    pauseIcon.toggleAttribute('hidden', st.paused === true);
    play.dataset.shows = st.paused ? 'play' : 'pause';
    mute.textContent = t(st.muted ? 'overlay.dock.muted' : 'overlay.dock.sound');
    mute.classList.toggle('btn--accent', st.muted === true);
    mute.setAttribute('aria-pressed', String(st.muted === true));
    if (!changingVolume) volume.value = String(st.volume == null ? 70 : st.volume);
    drawTotal();
    drawRows();
    drawPages();
  }

  // ---- adding a track
  const addInput = el('input', { class: 'field__input', id: 'music-add-text', attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false' }, data: { i18nPlaceholder: 'music.tab.add_placeholder' } });
  const addNote = el('p', { class: 'panel__note', id: 'music-add-note', attrs: { 'aria-live': 'polite' } });
  const add = async () => {
    addNote.textContent = '';
    try {
      await command('add', { text: addInput.value });
      addInput.value = '';
    } catch (error) {
      addNote.textContent = errorText(error);
    }
  };
  addInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') add();
  });
  const addButton = el('button', { class: 'btn btn--accent', id: 'music-add', attrs: { type: 'button' }, data: { i18n: 'music.tab.add' }, on: { click: add } });

  const playerPanel = el('section', { class: 'panel music-player', id: 'music-player' }, [
    el('div', { class: 'music-head' }, [el('h2', { class: 'panel__title', data: { i18n: 'music.tab.player' } }), out]),
    el('div', { class: 'music-now' }, [nowTitle, nowSub]),
    el('div', { class: 'music-pos' }, [tPos, seek, tDur]),
    el('div', { class: 'music-controls' }, [
      // The same for "previous": a press as the track changes never ends the one that just began.
      iconButton('music-prev', 'overlay.dock.prev', svgIcon(ICONS.prev), () => {
        const item = current();
        act('previous', item && Number.isInteger(item.n) ? { n: item.n } : {});
      }),
      play,
      iconButton('music-replay', 'overlay.dock.replay', svgIcon(ICONS.replay), () => act('replay')),
      // The skip names the track the tab shows, so that it never ends one that started meanwhile.
      iconButton('music-next', 'overlay.dock.next', svgIcon(ICONS.next), () => {
        const item = current();
        if (item && Number.isInteger(item.n)) act('skip', { n: item.n });
      }),
      mute,
      volume,
    ]),
    el('div', { class: 'music-add' }, [field('music.tab.add_label', addInput), addButton]),
    addNote,
    el('h3', { class: 'music-queue__title' }, [el('span', { data: { i18n: 'overlay.dock.queue' } }), qInfo]),
    rows,
    tail,
    empty,
  ]);

  const pagesPanel = el('section', { class: 'panel music-pages', id: 'music-pages' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'music.tab.pages' } }),
    pageRow('music.tab.player_page', playerUrl, 'music-copy-url', 'music-new-key', 'new_key'),
    pageRow('music.tab.dock_page', dockUrl, 'music-copy-dock', 'music-new-dock-key', 'new_dock_key'),
  ]);

  // ---- settings
  const sw = (id, key, ...keys) => keep(switchButton(id, key, ...bind(...keys)));
  const num = (id, key, limits, ...keys) => field(key, keep(number(id, limits, ...bind(...keys))));
  const txt = (id, key, options, ...keys) => field(key, keep(textField(id, ...bind(...keys), options)));
  const choice = (id, key, options, ...keys) => field(key, keep(select(id, options, ...bind(...keys))));
  const row2 = (...children) => el('div', { class: 'field-row' }, children);

  const generalPanel = el('section', { class: 'panel music-settings', id: 'music-general' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'music.tab.general' } }),
    sw('music-on', 'music.tab.enabled', 'enabled'),
    row2(
      choice('music-output', 'music.tab.output', [['local', 'music.tab.output_local'], ['obs', 'music.tab.output_obs']], 'output'),
      choice('music-mode', 'music.tab.mode', [['audio', 'music.tab.mode_audio'], ['video', 'music.tab.mode_video']], 'mode'),
      // A number in the settings; the list gives text.
      field(
        'music.tab.max_height',
        keep(select('music-height', [['480', 'music.tab.h480'], ['720', 'music.tab.h720']], () => read('max_height'), (value) => write(['max_height'], Number(value)))),
      ),
    ),
    el('h3', { class: 'music-sub', data: { i18n: 'music.tab.look' } }),
    row2(
      choice('music-style', 'music.tab.style', [['full', 'music.tab.style_full'], ['compact', 'music.tab.style_compact']], 'overlay', 'style'),
      choice(
        'music-pos',
        'music.tab.pos',
        [['bl', 'music.tab.pos_bl'], ['br', 'music.tab.pos_br'], ['tl', 'music.tab.pos_tl'], ['tr', 'music.tab.pos_tr']],
        'overlay',
        'pos',
      ),
    ),
  ]);

  const WHO = ['everyone', 'subscribers', 'vip', 'moderators', 'followers'];
  const who = () => {
    const chat = part('chat');
    if (!chat) return null;
    if (!isObject(chat.who)) chat.who = {};
    return chat.who;
  };
  const whoSwitches = WHO.map((name) =>
    keep(
      switchButton(`music-who-${name}`, `music.tab.who.${name}`, () => read('chat', 'who', name), (on) => {
        const rule = who();
        if (!rule) return;
        rule[name] = on;
        commit();
      }),
    ),
  );
  const whoNumber = (name, key) =>
    field(
      key,
      keep(
        number(`music-who-${name}`, { min: 0, max: 100000, fallback: 0 }, () => read('chat', 'who', name), (n) => {
          const rule = who();
          if (!rule) return;
          rule[name] = n;
          commit();
        }),
      ),
    );
  const whoUsers = field(
    'music.tab.who.users',
    keep(
      textField('music-who-users', () => read('chat', 'who', 'users'), (list) => {
        const rule = who();
        if (!rule) return;
        rule.users = list;
        commit();
      }, { list: true }),
    ),
  );

  const rewardNote = el('p', { class: 'panel__note', id: 'music-reward' });
  renders.push(() => {
    rewardNote.dataset.i18n = read('points', 'reward_id') ? 'music.tab.reward_made' : 'music.tab.reward_none';
    rewardNote.textContent = t(rewardNote.dataset.i18n);
  });

  const sourcesPanel = el('section', { class: 'panel music-settings', id: 'music-sources' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'music.tab.sources' } }),
    el('h3', { class: 'music-sub', data: { i18n: 'music.tab.donation' } }),
    sw('music-don-on', 'music.tab.donation_on', 'donation', 'on'),
    row2(num('music-don-min', 'music.tab.donation_min', { min: 0, max: 10_000_000, fallback: 100, step: 'any', whole: false }, 'donation', 'min')),
    sw('music-don-exclusive', 'music.tab.exclusive', 'donation', 'exclusive'),
    el('h3', { class: 'music-sub', data: { i18n: 'music.tab.points' } }),
    sw('music-pts-on', 'music.tab.points_on', 'points', 'on'),
    row2(
      txt('music-pts-title', 'music.tab.points_title', {}, 'points', 'title'),
      num('music-pts-cost', 'music.tab.points_cost', { min: 1, max: 1_000_000, fallback: 500 }, 'points', 'cost'),
      num('music-pts-cooldown', 'music.tab.points_cooldown', { min: 0, max: 604_800, fallback: 0 }, 'points', 'cooldown_s'),
    ),
    txt('music-pts-prompt', 'music.tab.points_prompt', {}, 'points', 'prompt'),
    rewardNote,
    el('h3', { class: 'music-sub', data: { i18n: 'music.tab.chat' } }),
    sw('music-chat-on', 'music.tab.chat_on', 'chat', 'on'),
    row2(
      txt('music-chat-command', 'music.tab.chat_command', {}, 'chat', 'command'),
      num('music-chat-cooldown', 'music.tab.chat_cooldown', { min: 0, max: 86_400, fallback: 120 }, 'chat', 'cooldown_s'),
    ),
    el('div', { class: 'music-who' }, whoSwitches),
    row2(
      whoNumber('min_sub_months', 'music.tab.who.min_sub_months'),
      whoNumber('min_follow_days', 'music.tab.who.min_follow_days'),
      whoNumber('min_streak', 'music.tab.who.min_streak'),
    ),
    whoUsers,
  ]);

  const banTracks = textField('music-ban-tracks', ...bind('banned_tracks'), { list: true });
  const banUsers = textField('music-ban-users', ...bind('banned_users'), { list: true });
  const queuePanel = el('section', { class: 'panel music-settings', id: 'music-limits' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'music.tab.limits' } }),
    row2(
      num('music-max-queue', 'music.tab.max_queue', { min: 1, max: 200, fallback: 20 }, 'max_queue'),
      num('music-per-viewer', 'music.tab.per_viewer', { min: 0, max: 50, fallback: 2 }, 'per_viewer'),
      num('music-max-minutes', 'music.tab.max_minutes', { min: 1, max: 15, fallback: 8 }, 'max_minutes'),
      num('music-skip-votes', 'music.tab.skip_votes', { min: 0, max: 100, fallback: 0 }, 'skip_votes'),
    ),
    sw('music-approve', 'music.tab.approve', 'approve'),
    sw('music-song-reply', 'music.tab.song_reply', 'song_reply'),
    el('h3', { class: 'music-sub', data: { i18n: 'music.tab.bans' } }),
    txt('music-ban-words', 'music.tab.banned_words', { list: true }, 'banned_words'),
    field('music.tab.banned_tracks', keep(banTracks)),
    field('music.tab.banned_users', keep(banUsers)),
  ]);

  const renderSettings = () => {
    for (const render of renders) render();
  };

  // States are numbered as the back end builds them, and an answer of `music_state` or two events may
  // cross on the way: one older than the last drawn is dropped.
  let drawnSeq = -1;
  const onState = (snapshot) => {
    if (!isObject(snapshot)) return;
    if (Number.isInteger(snapshot.seq)) {
      if (snapshot.seq < drawnSeq) return;
      drawnSeq = snapshot.seq;
    }
    st = snapshot;
    draw();
  };
  const onProgress = (message) => {
    const item = current();
    if (!isObject(message) || !item || message.n !== item.n) return;
    for (const name of ['pos', 'dur', 'paused', 'total', 'playing_here']) st[name] = message[name];
    drawPosition();
    drawTotal();
  };
  // Without an answer the tab keeps what it shows; the "music" event brings the next state.
  const refresh = () =>
    invoke('music_state')
      .then(onState)
      .catch(() => {});

  // The back end saved settings itself (a ban or the volume from the dock, the reward's id): take
  // over what it changes, so that the next save of this tab keeps it.
  const configChanged = (payload) => {
    const incoming = isObject(payload) ? payload.music : null;
    const own = isObject(incoming) ? music() : null;
    if (own) {
      for (const name of ['volume', 'muted', 'banned_tracks', 'banned_users']) {
        if (name in incoming) own[name] = structuredClone(incoming[name]);
      }
      if (isObject(incoming.points) && 'reward_id' in incoming.points) {
        if (!isObject(own.points)) own.points = {};
        own.points.reward_id = incoming.points.reward_id;
      }
    }
    renderSettings();
  };

  return {
    panels: [playerPanel, pagesPanel, generalPanel, sourcesPanel, queuePanel],
    draw,
    refresh,
    onState,
    onProgress,
    configChanged,
    language: () => {
      draw();
      drawRows(true);
      renderSettings();
    },
  };
}

let tab = null;

registerPane('music', {
  build(services) {
    tab = build(services);
    byId('pane-music').append(...tab.panels);
    translateElements(byId('pane-music'));
    tab.draw();
    listen('music', tab.onState);
    listen('music-progress', tab.onProgress);
    tab.refresh();
  },
  show() {
    tab?.refresh();
  },
  config(payload) {
    tab?.configChanged(payload);
  },
  language() {
    tab?.language();
  },
});
