// The voice: the voice tab (reading chat and donations aloud, the voice, the hotkeys, the chat
// control words, the voice commands with their audience rules, the filters) and the live tab's
// voice panel (mute, skip, clear; the phrases waiting show in the live tab's queue line). Every setting edits the page's copy and
// saves it; the buttons call the voice's own commands.
import { invoke } from '../lib/ipc.js';
import { byId, el, errorText, redrawKeeping } from './dom.js';
import { translateElements } from './i18n.js';
import { refreshQueue } from './live.js';
import { registerPane } from './panes.js';

const SPEAKERS = ['aidar', 'baya', 'kseniya', 'xenia', 'eugene', 'orv'];
const RATES = ['x-slow', 'slow', 'medium', 'fast', 'x-fast'];

function tts(services) {
  const config = services.cfg();
  if (!config) return null;
  if (typeof config.tts !== 'object' || config.tts === null) config.tts = {};
  return config.tts;
}

function label(key, control, id) {
  return el('label', { class: 'field' }, [
    el('span', { class: 'field__label', data: { i18n: key }, attrs: id ? { id: `${id}-label` } : {} }),
    control,
  ]);
}

// A switch over a boolean that read/write reach.
function switchButton(id, key, read, write) {
  const button = el('button', { class: 'switch', id, attrs: { type: 'button', role: 'switch' } }, [
    el('span', { class: 'switch__track', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'switch__knob' })]),
    el('span', { class: 'switch__label', data: { i18n: key } }),
  ]);
  const render = () => button.setAttribute('aria-checked', String(Boolean(read())));
  button.addEventListener('click', () => {
    write(!read());
    render();
  });
  render();
  return { node: button, render };
}

function textInput(id, value, onInput, attrs = {}) {
  const input = el('input', { class: 'field__input', id, attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false', ...attrs } });
  input.value = value ?? '';
  input.addEventListener('input', () => onInput(input.value));
  return input;
}

function numberInput(id, value, onInput, { min = 0, max } = {}) {
  const input = el('input', { class: 'field__input', id, attrs: { type: 'number', min, max, step: 1, inputmode: 'numeric' } });
  input.value = String(value ?? 0);
  input.addEventListener('input', () => {
    const n = Math.trunc(Number(input.value));
    if (Number.isFinite(n) && n >= min && (max === undefined || n <= max)) onInput(n);
  });
  return input;
}

function selectInput(id, options, value, onChange) {
  const select = el('select', { class: 'field__input', id });
  for (const option of options) {
    const node = el('option', { attrs: { value: option.value } });
    if (option.key) node.dataset.i18n = option.key;
    else node.textContent = option.text;
    select.append(node);
  }
  select.value = value ?? '';
  select.addEventListener('change', () => onChange(select.value));
  return select;
}

const listText = (list) => (Array.isArray(list) ? list.join(', ') : '');
const listFrom = (text) =>
  String(text)
    .split(',')
    .map((part) => part.trim())
    .filter(Boolean);

function failed(services) {
  return (error) => services.toast(errorText(error), true);
}

// ---- The voice tab --------------------------------------------------------------------------

function buildMain(services) {
  const { commit } = services;
  const set = (change) => {
    const voice = tts(services);
    if (!voice) return;
    change(voice);
    commit();
  };
  const voice = tts(services) ?? {};

  const enabled = switchButton('tts-on', 'voice.tab.enabled', () => tts(services)?.enabled === true, (on) => set((v) => (v.enabled = on)));
  const talk = switchButton(
    'tts-talk',
    'voice.tab.talk',
    () => tts(services)?.muted !== true,
    (talking) => {
      const v = tts(services);
      if (v) v.muted = !talking;
      invoke('set_voice_muted', { muted: !talking }).catch(failed(services));
    },
  );

  const speakers = selectInput(
    'speakers',
    SPEAKERS.map((name) => ({ value: name, key: `voice.tab.speaker.${name}` })),
    voice.speaker ?? 'aidar',
    (name) => set((v) => (v.speaker = name)),
  );
  const rate = selectInput(
    'rate',
    RATES.map((name) => ({ value: name, key: `voice.tab.rate.${name}` })),
    voice.rate ?? 'medium',
    (name) => set((v) => (v.rate = name)),
  );
  const volume = el('input', { class: 'voice-volume', id: 'volume', attrs: { type: 'range', min: 0, max: 200, step: 1 } });
  volume.value = String(voice.volume ?? 80);
  volume.addEventListener('input', () => set((v) => (v.volume = Number(volume.value))));
  const device = selectInput('device', [{ value: '', key: 'voice.tab.device_default' }], voice.device ?? '', (name) =>
    set((v) => (v.device = name)),
  );
  // The outputs the system has now; a device stored earlier stays choosable while it is away.
  const loadDevices = async () => {
    let devices = [];
    try {
      const info = await invoke('tts_info');
      if (Array.isArray(info?.devices)) devices = info.devices.filter((d) => typeof d === 'string' && d !== '');
    } catch {
      devices = [];
    }
    const stored = tts(services)?.device ?? '';
    if (stored && !devices.includes(stored)) devices.push(stored);
    device.replaceChildren(device.firstChild);
    for (const name of devices) device.append(el('option', { attrs: { value: name }, text: name }));
    device.value = stored;
  };

  const testText = textInput('say-text', '', () => {});
  const say = el('button', {
    class: 'btn btn--accent say-test',
    attrs: { type: 'button' },
    data: { i18n: 'voice.tab.test' },
    on: {
      click: () => {
        const text = testText.value.trim() || services.pageTranslate('voice.tab.test_phrase');
        invoke('tts_test', { text, speaker: tts(services)?.speaker ?? '' }).catch(failed(services));
      },
    },
  });
  const skip = el('button', { class: 'btn', id: 'tts-skip', attrs: { type: 'button' }, data: { i18n: 'voice.tab.skip' } });
  skip.addEventListener('click', () => invoke('tts_skip').catch(failed(services)));
  const clear = el('button', { class: 'btn', id: 'tts-clear', attrs: { type: 'button' }, data: { i18n: 'voice.tab.clear' } });
  clear.addEventListener('click', () => invoke('tts_clear').catch(failed(services)));

  const hotkey = (name, key) => {
    const input = textInput(`hk-${name}`, voice[name] ?? '', (value) => set((v) => (v[name] = value.trim())));
    input.dataset.hk = name;
    return label(key, input);
  };

  const chatControl = switchButton('chat-control', 'voice.tab.chat_control', () => tts(services)?.chat_control !== false, (on) =>
    set((v) => (v.chat_control = on)),
  );
  const word = (name, key) => label(key, textInput(`cmd-${name}`, voice[name] ?? '', (value) => set((v) => (v[name] = value))));

  const panel = el('section', { class: 'panel voice-panel', id: 'voice-main' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'voice.tab.title' } }),
    enabled.node,
    talk.node,
    // The voices come from the server: the note says there is nothing to install.
    el('p', { class: 'panel__note', id: 'voice-install', data: { i18n: 'voice.tab.voices_note' } }),
    label('voice.tab.speaker_label', speakers),
    label('voice.tab.rate_label', rate),
    label('voice.tab.volume', volume),
    label('voice.tab.device', device),
    el('div', { class: 'voice-panel__row' }, [label('voice.tab.test_text', testText), say, skip, clear]),
    hotkey('toggle_hotkey', 'voice.tab.toggle_hotkey'),
    hotkey('skip_hotkey', 'voice.tab.skip_hotkey'),
    el('div', { class: 'voice-panel__control', id: 'chat-control-words' }, [
      chatControl.node,
      word('cmd_off', 'voice.tab.cmd_off'),
      word('cmd_on', 'voice.tab.cmd_on'),
      word('cmd_skip', 'voice.tab.cmd_skip'),
    ]),
  ]);
  const render = () => {
    enabled.render();
    talk.render();
    chatControl.render();
  };
  return { panel, render, loadDevices };
}

const WHO_SWITCHES = ['everyone', 'subscribers', 'vip', 'moderators', 'followers'];

// `learning` is what the list knows of the reward learning: `id()` the command waiting for its
// reward (null for none), `start(id)` and `stop()` once the program took the request.
function commandNode(services, command, rerender, learning) {
  const save = () => services.commit();
  // Read as it is; made only when an edit writes to it.
  const read = typeof command.who === 'object' && command.who !== null ? command.who : {};
  const who = () => {
    if (typeof command.who !== 'object' || command.who === null) command.who = {};
    return command.who;
  };
  const id = String(command.id ?? '');

  const on = switchButton(`cmd-on-${id}`, 'voice.tab.cmd.enabled', () => command.enabled !== false, (value) => {
    command.enabled = value;
    save();
  });
  const trigger = textInput(`cmd-trigger-${id}`, command.trigger ?? '', (value) => {
    command.trigger = value;
    save();
  });
  trigger.classList.add('cmd__trigger');

  const reward = el('span', { class: 'cmd__reward' });
  const renderReward = () => {
    if (command.reward) {
      delete reward.dataset.i18n;
      reward.textContent = command.reward;
    } else {
      reward.dataset.i18n = 'voice.tab.cmd.no_reward';
      reward.textContent = services.pageTranslate('voice.tab.cmd.no_reward');
    }
  };
  renderReward();
  const learn = el('button', { class: 'btn cmd__learn', attrs: { type: 'button' }, data: { i18n: 'voice.tab.cmd.learn' } });
  learn.addEventListener('click', () => {
    invoke('learn_reward', { id })
      .then(() => {
        learning.start(id);
        services.toast(services.pageTranslate('voice.tab.cmd.learning'));
      })
      .catch(failed(services));
  });
  // Cancel and Unlink show only when they have something to act on.
  const cancel = el('button', { class: 'btn cmd__cancel', attrs: { type: 'button' }, data: { i18n: 'voice.tab.cmd.cancel' } });
  cancel.addEventListener('click', () =>
    invoke('learn_reward', { id: '' })
      .then(() => learning.stop())
      .catch(failed(services)),
  );
  const unreward = el('button', { class: 'btn cmd__unreward', attrs: { type: 'button' }, data: { i18n: 'voice.tab.cmd.unreward' } });
  const renderButtons = () => {
    cancel.hidden = learning.id() !== id;
    unreward.hidden = !command.reward;
  };
  unreward.addEventListener('click', () => {
    command.reward = '';
    renderReward();
    renderButtons();
    save();
  });
  renderButtons();

  const speaker = selectInput(
    `cmd-speaker-${id}`,
    [{ value: '', key: 'voice.tab.cmd.speaker_default' }, ...SPEAKERS.map((name) => ({ value: name, key: `voice.tab.speaker.${name}` }))],
    command.speaker ?? '',
    (value) => {
      command.speaker = value;
      save();
    },
  );

  // The same switches as the music tab's rules for who may ask.
  const whoToggles = [];
  const switches = WHO_SWITCHES.map((name) => {
    const toggle = switchButton(`cmd-who-${name}-${id}`, `voice.tab.who.${name}`, () => command.who?.[name] === true, (on) => {
      who()[name] = on;
      save();
    });
    toggle.node.dataset.g = name;
    toggle.node.classList.add('cmd__who');
    whoToggles.push(toggle);
    return toggle.node;
  });
  const number = (name, key) => {
    const input = numberInput(`cmd-${name}-${id}`, read[name] ?? 0, (n) => {
      who()[name] = n;
      save();
    });
    input.dataset.g = name === 'min_streak' ? 'streak' : name;
    return label(key, input);
  };
  const users = textInput(`cmd-users-${id}`, listText(read.users), (value) => {
    who().users = listFrom(value);
    save();
  });
  const cooldown = numberInput(`cmd-cooldown-${id}`, command.cooldown_s ?? 30, (n) => {
    command.cooldown_s = n;
    save();
  });
  const remove = el('button', { class: 'btn cmd__remove', attrs: { type: 'button' }, data: { i18n: 'voice.tab.cmd.remove' } });
  remove.addEventListener('click', () => {
    const list = tts(services)?.commands;
    if (!Array.isArray(list)) return;
    const at = list.indexOf(command);
    if (at >= 0) list.splice(at, 1);
    save();
    rerender();
  });

  // What a "config" event or the learning may change in a command already drawn.
  const update = () => {
    on.render();
    for (const toggle of whoToggles) toggle.render();
    renderReward();
    renderButtons();
  };
  const node = el('div', { class: 'cmd', data: { id } }, [
    el('div', { class: 'cmd__head' }, [on.node, label('voice.tab.cmd.trigger', trigger), remove]),
    el('div', { class: 'cmd__row' }, [el('span', { class: 'field__label', data: { i18n: 'voice.tab.cmd.reward' } }), reward, learn, cancel, unreward]),
    el('div', { class: 'cmd__row' }, [label('voice.tab.cmd.speaker', speaker), label('voice.tab.cmd.cooldown', cooldown)]),
    el('div', { class: 'cmd__row cmd__row--who' }, switches),
    el('div', { class: 'cmd__row' }, [
      number('min_sub_months', 'voice.tab.who.min_sub_months'),
      number('min_follow_days', 'voice.tab.who.min_follow_days'),
      number('min_streak', 'voice.tab.who.min_streak'),
      label('voice.tab.who.users', users),
    ]),
  ]);
  return { node, update };
}

// The trigger of a new command: "!tts", or "!tts2", "!tts3"... the first that no command and no
// chat control word takes. An empty one would read every chat message, so none starts empty.
export function freeTrigger(voice) {
  const taken = new Set(
    [...(Array.isArray(voice?.commands) ? voice.commands.map((c) => c?.trigger) : []), voice?.cmd_on, voice?.cmd_off, voice?.cmd_skip]
      .filter((word) => typeof word === 'string')
      .map((word) => word.trim().toLowerCase()),
  );
  for (let n = 1; ; n++) {
    const word = n === 1 ? '!tts' : `!tts${n}`;
    if (!taken.has(word)) return word;
  }
}

function buildCommands(services) {
  const list = el('div', { class: 'cmds__list' });
  let learningId = null;
  let learningFrom = ''; // the reward that command had when its learning began
  let drawn = []; // [command, update] of the rows drawn, in their order
  const updateAll = () => {
    for (const [, update] of drawn) update();
  };
  const learning = {
    id: () => learningId,
    start: (id) => {
      learningId = id;
      const command = (tts(services)?.commands ?? []).find((c) => c?.id === id);
      learningFrom = String(command?.reward ?? '');
      updateAll();
    },
    stop: () => {
      learningId = null;
      updateAll();
    },
  };
  // The list is rebuilt only when its commands change (one added or removed); otherwise the rows
  // drawn take what changed in place.
  const render = ({ focus } = {}) => {
    const commands = tts(services)?.commands;
    const now = Array.isArray(commands) ? commands : [];
    if (!focus && now.length === drawn.length && now.every((c, i) => c === drawn[i][0])) {
      updateAll();
      return;
    }
    redrawKeeping(
      list,
      () => {
        const current = tts(services)?.commands;
        const rows = (Array.isArray(current) ? current : []).map((c) => {
          const { node, update } = commandNode(services, c, render, learning);
          return [c, update, node];
        });
        drawn = rows.map(([c, update]) => [c, update]);
        list.replaceChildren(...rows.map(([, , node]) => node));
        translateElements(list);
      },
      { focus },
    );
  };
  // The program sends its settings whole, for this and for other reasons: the learning is over
  // when the learning command comes with another reward than it had.
  const configChanged = (payload) => {
    const learned = Array.isArray(payload?.tts?.commands) ? payload.tts.commands.find((c) => c?.id === learningId) : null;
    if (learningId !== null && learned && 'reward' in learned && String(learned.reward ?? '') !== learningFrom) learningId = null;
    render();
  };
  const add = el('button', { class: 'btn', id: 'cmd-add', attrs: { type: 'button' }, data: { i18n: 'voice.tab.cmd.add' } });
  add.addEventListener('click', () => {
    const voice = tts(services);
    if (!voice) return;
    if (!Array.isArray(voice.commands)) voice.commands = [];
    const id = `t-${Date.now().toString(36)}`;
    voice.commands.push({
      id,
      enabled: true,
      trigger: freeTrigger(voice),
      reward: '',
      speaker: '',
      who: { everyone: false, subscribers: true, min_sub_months: 0, vip: true, moderators: true, followers: false, min_follow_days: 0, min_streak: 0, users: [] },
      cooldown_s: 30,
    });
    services.commit();
    // The trigger is what the streamer gives a new command first.
    render({ focus: () => byId(`cmd-trigger-${id}`) });
  });
  const panel = el('section', { class: 'panel cmds-panel', id: 'cmds' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'voice.tab.commands' } }),
    list,
    add,
  ]);
  return { panel, render, configChanged };
}

function buildFilters(services) {
  const voice = tts(services) ?? {};
  const set = (change) => {
    const v = tts(services);
    if (!v) return;
    change(v);
    services.commit();
  };
  const sayName = switchButton('say-name', 'voice.tab.say_name', () => tts(services)?.say_name !== false, (on) => set((v) => (v.say_name = on)));
  const skipLinks = switchButton('skip-links', 'voice.tab.skip_links', () => tts(services)?.skip_links !== false, (on) =>
    set((v) => (v.skip_links = on)),
  );
  const maxChars = numberInput('max-chars', voice.max_chars ?? 200, (n) => set((v) => (v.max_chars = n)), { min: 0 });
  const banned = textInput('banned-words', listText(voice.banned_words), (text) => set((v) => (v.banned_words = listFrom(text))));
  const blocked = textInput('blocked-users', listText(voice.blocked_users), (text) => set((v) => (v.blocked_users = listFrom(text))));
  const donationMin = el('input', { class: 'field__input', id: 'don-min', attrs: { type: 'number', min: 0, step: 'any' } });
  donationMin.value = String(voice.donation_min ?? 0);
  donationMin.addEventListener('input', () => {
    const n = Number(donationMin.value);
    if (Number.isFinite(n) && n >= 0) set((v) => (v.donation_min = n));
  });
  const riverWait = numberInput('river-wait', voice.river_wait_ms ?? 300, (n) => set((v) => (v.river_wait_ms = n)), { min: 0 });
  const panel = el('section', { class: 'panel filters-panel', id: 'voice-filters' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'voice.tab.filters' } }),
    sayName.node,
    skipLinks.node,
    label('voice.tab.max_chars', maxChars),
    label('voice.tab.banned_words', banned),
    label('voice.tab.blocked_users', blocked),
    label('voice.tab.donation_min', donationMin),
    label('voice.tab.river_wait', riverWait),
  ]);
  return { panel, render: () => (sayName.render(), skipLinks.render()) };
}

// ---- The live tab's voice panel -----------------------------------------------------------------

function buildLive(services) {
  const talk = switchButton(
    'live-talk',
    'voice.tab.talk',
    () => tts(services)?.muted !== true,
    (talking) => {
      const v = tts(services);
      if (v) v.muted = !talking;
      invoke('set_voice_muted', { muted: !talking }).catch(failed(services));
    },
  );
  // The phrases waiting show in the live tab's queue line, asked again after a skip or a clear.
  const button = (id, key, command) =>
    el('button', {
      class: 'btn',
      id,
      attrs: { type: 'button' },
      data: { i18n: key },
      on: { click: () => invoke(command).then(refreshQueue).catch(failed(services)) },
    });
  const panel = el('section', { class: 'panel live-voice', id: 'live-voice' }, [
    el('h2', { class: 'panel__title', data: { i18n: 'voice.tab.live_title' } }),
    talk.node,
    button('live-skip', 'voice.tab.skip', 'tts_skip'),
    button('live-clear', 'voice.tab.clear', 'tts_clear'),
  ]);
  return { panel, render: talk.render };
}

let live = null;
let main = null;
let commands = null;
let filters = null;

registerPane('voice', {
  build(services) {
    main = buildMain(services);
    commands = buildCommands(services);
    filters = buildFilters(services);
    byId('pane-voice').append(main.panel, commands.panel, filters.panel);
    commands.render();
  },
  show() {
    main?.loadDevices();
  },
  config(payload) {
    main?.render();
    live?.render();
    commands?.configChanged(payload);
    filters?.render();
  },
});

registerPane('live', {
  build(services) {
    live = buildLive(services);
    const pane = byId('pane-live');
    // Above the test form and the feed.
    const below = pane.querySelector('.test-panel') ?? pane.querySelector('.feed-panel');
    if (below) below.before(live.panel);
    else pane.append(live.panel);
  },
  config() {
    live?.render();
  },
});
