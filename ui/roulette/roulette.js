// The roulette page that OBS shows: the stage view (spins in seven modes, the vote panel, the result
// card and its coins) and the board view ("view=list"). Driven only by the page's event stream.
import { createMode } from './modes.js';
import {
  Generator,
  MODES,
  avatarHue,
  avatarLetter,
  boardRows,
  boardWeight,
  entryOf,
  formatLeft,
  formatPrice,
  madeUpName,
  spinSetup,
} from './rules.js';
import { sound } from './sound.js';

const W = 1920;
const H = 1080;
const STAGE_H = H - 170;

const params = new URLSearchParams(location.search);
const rng = new Generator();
rng.seedNumber(Date.now());

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- shared drawing helpers ----

export function avatarNode(entry, size) {
  const node = document.createElement('span');
  const h = avatarHue(entry);
  node.className = 'avatar';
  node.style.width = node.style.height = size + 'px';
  node.style.fontSize = Math.round(size * 0.48) + 'px';
  node.style.background = `radial-gradient(circle at 35% 30%, hsl(${h} 78% 66%), hsl(${h} 58% 34%))`;
  node.textContent = avatarLetter(entry.name);
  return node;
}

// ---- the frame: 1920 × 1080 scaled uniformly into the window ----

function fitFrame() {
  const k = Math.min(innerWidth / W, innerHeight / H);
  const frame = $('frame');
  frame.style.transform = `translate(${(innerWidth - W * k) / 2}px, ${(innerHeight - H * k) / 2}px) scale(${k})`;
  return k;
}

function sizeCanvas(canvas, width, height, k) {
  const scale = Math.max(0.25, Math.min(2, k * (devicePixelRatio || 1)));
  const bw = Math.round(width * scale);
  const bh = Math.round(height * scale);
  if (canvas.width !== bw || canvas.height !== bh) {
    canvas.width = bw;
    canvas.height = bh;
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(bw / width, 0, 0, bh / height, 0, 0);
  return ctx;
}

// ---- the stage ----

const state = { queue: [], running: null, vote: null, resetTimer: 0, linger: 0 };

function setPhase(phase) {
  $('stage').dataset.phase = phase;
}

function showStage(on) {
  $('stage').classList.toggle('shown', on);
}

function resetModes() {
  cancelAnimationFrame(state.linger);
  const canvas = $('scene');
  canvas.getContext('2d').reset?.();
  sizeCanvas(canvas, W, STAGE_H, fitFrame()).clearRect(0, 0, W, STAGE_H);
  $('card').hidden = true;
  $('card').replaceChildren();
  $('vote').hidden = true;
  coins.stop();
  const stage = $('stage');
  delete stage.dataset.mode;
  delete stage.dataset.landed;
  setPhase('');
}

function onHide() {
  state.queue.length = 0;
  stopVote();
  if (state.running) state.running.cut = true;
  showStage(false);
  setPhase('');
  clearTimeout(state.resetTimer);
  if (!state.running) state.resetTimer = setTimeout(resetModes, 550);
}

function onSpin(event) {
  state.queue.push(event);
  if (!state.running) nextPresentation();
}

async function nextPresentation() {
  while (state.queue.length > 0) {
    const event = state.queue.shift();
    const setup = spinSetup(event);
    if (!setup) continue;
    const run = { cut: false };
    state.running = run;
    try {
      await present(setup, run);
    } finally {
      state.running = null;
    }
  }
}

function animate(mode, run) {
  return new Promise((resolve) => {
    let start = null;
    const frame = (now) => {
      if (run.cut) return resolve(false);
      if (start === null) start = now;
      const t = now - start;
      if (t >= mode.length) {
        mode.draw(mode.length);
        return resolve(true);
      }
      mode.draw(t);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

// After landing the scene goes on moving (blinks, the growing ball) until the stage is reset.
function linger(mode) {
  let start = null;
  const frame = (now) => {
    start ??= now;
    mode.draw(mode.length + (now - start));
    if (now - start < 5000) state.linger = requestAnimationFrame(frame);
  };
  state.linger = requestAnimationFrame(frame);
}

async function present(setup, run) {
  stopVote();
  clearTimeout(state.resetTimer);
  resetModes();
  rng.seedText(setup.seed);
  const k = fitFrame();
  const ctx = sizeCanvas($('scene'), W, STAGE_H, k);
  const mode = createMode(setup.mode, { ...setup, rng, ctx, width: W, height: STAGE_H, sound });
  const stage = $('stage');
  stage.dataset.mode = setup.mode;
  setPhase('spin');
  showStage(true);
  const finished = await animate(mode, run);
  if (finished) {
    stage.dataset.landed = mode.landed();
    linger(mode);
  }
  if (!run.cut) {
    await sleep(setup.mode === 'slots' ? 400 : 250);
    if (!run.cut) {
      showCard(setup.winner, setup.mode === 'slots');
      setPhase('result');
      sound.jackpot();
      coins.start(150, 3400);
      for (let held = 0; held < 4000; held += 100) {
        await sleep(100);
        if (run.cut || state.queue.length > 0) break;
      }
    }
  }
  showStage(false);
  setPhase('');
  await sleep(550);
  resetModes();
}

function showCard(entry, crown) {
  const card = $('card');
  card.className = crown ? 'card crown' : 'card prize';
  const name = document.createElement('span');
  name.className = 'card-name';
  // Every name stands in an isolate of its own (here and in the vote and the board): a right-to-left
  // name, or an override in it, cannot turn round what stands beside it.
  name.dir = 'auto';
  name.textContent = entry.name;
  const parts = [];
  if (crown) {
    const mark = document.createElement('span');
    mark.className = 'crown-mark';
    parts.push(mark);
  }
  parts.push(avatarNode(entry, 112), name);
  card.replaceChildren(...parts);
  card.hidden = false;
}

// ---- the coins that follow a result ----

const coins = {
  list: [],
  until: 0,
  raf: 0,
  start(count, ms) {
    const canvas = $('coins');
    this.ctx = sizeCanvas(canvas, W, H, fitFrame());
    const now = performance.now();
    this.list = Array.from({ length: count }, (_, i) => ({
      x: Math.random() * W,
      y: -40 - Math.random() * 700,
      vx: (Math.random() - 0.5) * 240,
      vy: 200 + Math.random() * 300,
      spin: Math.random() * 6,
      phase: Math.random() * 6.28,
      gold: i % 4 !== 3,
      r: 14 + Math.random() * 10,
    }));
    this.until = now + ms;
    this.last = now;
    canvas.dataset.active = '1';
    cancelAnimationFrame(this.raf);
    const frame = (t) => {
      if (t >= this.until) return this.stop();
      const dt = Math.min(0.05, (t - this.last) / 1000);
      this.last = t;
      this.draw(dt, (this.until - t) / ms);
      this.raf = requestAnimationFrame(frame);
    };
    this.raf = requestAnimationFrame(frame);
  },
  draw(dt, left) {
    const ctx = this.ctx;
    ctx.clearRect(0, 0, W, H);
    ctx.globalAlpha = Math.min(1, left * 4);
    for (const c of this.list) {
      c.vy += 900 * dt;
      c.x += c.vx * dt;
      c.y += c.vy * dt;
      c.phase += c.spin * dt;
      const wide = Math.abs(Math.cos(c.phase)) * c.r + 2;
      ctx.fillStyle = c.gold ? '#f6c744' : '#9b6bff';
      ctx.beginPath();
      ctx.ellipse(c.x, c.y, wide, c.r, 0, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = c.gold ? '#b8860b' : '#5b34c9';
      ctx.beginPath();
      ctx.ellipse(c.x, c.y, wide * 0.55, c.r * 0.55, 0, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
  },
  stop() {
    cancelAnimationFrame(this.raf);
    this.list = [];
    const canvas = $('coins');
    delete canvas.dataset.active;
    const ctx = canvas.getContext('2d');
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.restore();
  },
};

// ---- the vote panel ----

function onVote(event) {
  if (state.running) return;
  if (!Array.isArray(event.options) || event.options.length === 0) return;
  stopVote();
  clearTimeout(state.resetTimer);
  resetModes();
  const ms = Number(event.ms) > 0 ? Math.max(1000, Number(event.ms)) : 30000;
  const entries = event.options.map(entryOf);
  const list = $('vote-list');
  list.replaceChildren(
    ...entries.map((entry, i) => {
      const row = document.createElement('li');
      const number = document.createElement('span');
      number.className = 'vote-n';
      number.textContent = String(i + 1);
      const name = document.createElement('span');
      name.className = 'vote-name';
      name.dir = 'auto';
      name.textContent = entry.name;
      row.append(number, avatarNode(entry, 64), name);
      return row;
    }),
  );
  $('vote-note').textContent = 'Голосуйте в опросе Twitch';
  const clock = $('vote-clock');
  clock.className = '';
  const bar = $('vote-bar');
  const started = Date.now();
  const refresh = () => {
    const left = Math.max(0, ms - (Date.now() - started));
    clock.textContent = formatLeft(left / 1000);
    bar.style.transform = `scaleX(${left / ms})`;
    clock.classList.toggle('beat', left > 0 && left <= 5000);
    if (left === 0) {
      clock.classList.add('dim');
      $('vote-note').textContent = 'Считаем голоса';
    }
  };
  refresh();
  $('vote').hidden = false;
  setPhase('vote');
  showStage(true);
  const vote = { timer: setInterval(refresh, 250), end: 0 };
  vote.end = setTimeout(() => {
    if (state.vote !== vote) return;
    stopVote();
    showStage(false);
    setPhase('');
    state.resetTimer = setTimeout(resetModes, 550);
  }, ms + 20000);
  state.vote = vote;
}

function stopVote() {
  if (!state.vote) return;
  clearInterval(state.vote.timer);
  clearTimeout(state.vote.end);
  state.vote = null;
}

// ---- the board view ----

const board = { entries: [], amount: 0, currency: 'RUB', page: 0, pages: 1, pageTimer: 0 };

function onOptions(event) {
  const now = Date.now();
  board.amount = Number(event.amount) || 0;
  board.currency = typeof event.currency === 'string' && event.currency !== '' ? event.currency : 'RUB';
  board.entries = (Array.isArray(event.options) ? event.options : []).map((raw) => {
    const e = entryOf(raw);
    return { ...e, w: boardWeight(raw?.w), end: e.cd > 0 ? now + e.cd * 1000 : 0 };
  });
  renderBoard();
}

function renderBoard() {
  const panel = $('board');
  if (board.entries.length === 0) {
    panel.hidden = true;
    return;
  }
  panel.hidden = false;
  $('board-price').textContent = formatPrice(board.amount, board.currency);
  const now = Date.now();
  const { ready, cooling } = boardRows(board.entries, now);
  const items = ready.map(({ entry, chance, bar }) => {
    const row = rowNode(entry);
    row.classList.add('ready');
    const fill = document.createElement('span');
    fill.className = 'bar';
    fill.style.transform = `scaleX(${bar})`;
    const value = document.createElement('span');
    value.className = 'value';
    value.textContent = chance;
    row.append(value, fill);
    return row;
  });
  if (cooling.length > 0) {
    const sep = document.createElement('div');
    sep.className = 'row sep';
    const label = document.createElement('span');
    label.textContent = 'На перезарядке';
    const count = document.createElement('span');
    count.className = 'value';
    count.textContent = String(cooling.length);
    sep.append(label, count);
    items.push(sep);
    for (const { entry, left } of cooling) {
      const row = rowNode(entry);
      row.classList.add('cooling');
      const value = document.createElement('span');
      value.className = 'value left';
      value.dataset.end = String(entry.end);
      value.textContent = left;
      row.append(value);
      items.push(row);
    }
  }
  const list = $('board-list');
  const columns = Math.max(1, Math.floor(list.clientWidth / 380));
  const rows = Math.max(1, Math.floor(list.clientHeight / 46));
  const perPage = columns * rows;
  board.pages = Math.max(1, Math.ceil(items.length / perPage));
  if (board.page >= board.pages) board.page = 0;
  list.style.gridTemplateColumns = `repeat(${columns}, 1fr)`;
  list.style.gridTemplateRows = `repeat(${rows}, 46px)`;
  board.items = items;
  board.perPage = perPage;
  showBoardPage();
  clearInterval(board.pageTimer);
  board.pageTimer = board.pages > 1 ? setInterval(turnPage, 9000) : 0;
}

function turnPage() {
  board.page = (board.page + 1) % board.pages;
  showBoardPage();
}

function showBoardPage() {
  const list = $('board-list');
  list.replaceChildren(...board.items.slice(board.page * board.perPage, (board.page + 1) * board.perPage));
  const dots = $('board-dots');
  if (board.pages <= 1) dots.replaceChildren();
  else if (board.pages <= 6) {
    dots.replaceChildren(
      ...Array.from({ length: board.pages }, (_, i) => {
        const dot = document.createElement('span');
        dot.className = i === board.page ? 'dot on' : 'dot';
        return dot;
      }),
    );
  } else dots.textContent = `${board.page + 1}/${board.pages}`;
}

function rowNode(entry) {
  const row = document.createElement('div');
  row.className = 'row';
  row.dataset.id = entry.id;
  const name = document.createElement('span');
  name.className = 'name';
  name.dir = 'auto';
  name.textContent = entry.name;
  row.append(avatarNode(entry, 34), name);
  return row;
}

function tickBoard() {
  if (board.entries.length === 0) return;
  const now = Date.now();
  let ended = false;
  for (const e of board.entries) {
    if (e.end > 0 && e.end <= now) {
      e.end = 0;
      ended = true;
    }
  }
  if (ended) return renderBoard();
  for (const node of $('board-list').querySelectorAll('.left')) {
    node.textContent = formatLeft((Number(node.dataset.end) - now) / 1000);
  }
}

// ---- events ----

export function handleMessage(text, view) {
  let event;
  try {
    event = JSON.parse(text);
  } catch {
    return;
  }
  if (!event || typeof event !== 'object' || event.t !== 'roulette') return;
  if (view === 'list') {
    if (event.ev === 'options') onOptions(event);
    return;
  }
  if (event.ev === 'spin') onSpin(event);
  else if (event.ev === 'vote') onVote(event);
  else if (event.ev === 'hide') onHide();
}

// ---- demo mode ----

const DEMO_NAMES = ['Скилл', 'ТП на базу', 'Скан', 'Закрыть игру', 'Открыть сайт', 'Мышь офф', 'Клава офф', 'Скорость мыши', 'Стим-игра', 'Приложение'];

function demoOptions(count) {
  const names = new Generator(0x5eed);
  return Array.from({ length: count }, (_, i) => ({
    id: 'demo-' + i,
    name: i % 4 === 0 ? `${DEMO_NAMES[(i / 4) % DEMO_NAMES.length]} ${i / 4 + 1}` : madeUpName(names),
    w: 1 + ((i * 37) % 100),
    cd: i % 4 === 3 ? 60 + ((i * 53) % 3000) : null,
  }));
}

function startDemo(kind, view, deliver) {
  const n = Number.parseInt(params.get('n') ?? '', 10);
  const options = demoOptions(Number.isFinite(n) && n > 0 ? n : 60);
  const send = (event) => deliver(JSON.stringify({ ...event, t: 'roulette' }));
  if (view === 'list') {
    const push = () => send({ ev: 'options', amount: 300, enabled: true, options });
    setTimeout(push, 300);
    setInterval(push, 60000);
    return;
  }
  const pick = new Generator(Date.now() >>> 0);
  if (kind === 'vote') {
    const round = () => {
      const three = pick.shuffle(options.slice()).slice(0, 3);
      send({ ev: 'vote', ms: 12000, options: three });
      setTimeout(() => send({ ev: 'spin', mode: 'wheel', ms: 6000, options: three, winner: three[1].id }), 13500);
    };
    round();
    setInterval(round, 13500 + 6000 + 1200 + 5000);
    return;
  }
  let turn = 0;
  const spin = () => {
    const mode = MODES.includes(kind) ? kind : MODES[turn++ % MODES.length];
    send({ ev: 'spin', mode, ms: 11000, options, winner: pick.pick(options).id });
  };
  setTimeout(spin, 300);
  setInterval(spin, 16500);
}

// ---- start ----

async function fontsReady() {
  // Both subsets of each family, so that the first frame of every copy is drawn in the same fonts.
  const loads = ['800 40px Unbounded', '600 20px Manrope', '700 20px "JetBrains Mono"'].map((f) => document.fonts.load(f, 'Aa Яя 0'));
  await Promise.race([Promise.allSettled(loads), sleep(1500)]);
}

function start() {
  const view = params.get('view') === 'list' ? 'list' : 'stage';
  document.documentElement.dataset.view = view;
  fitFrame();
  addEventListener('resize', () => {
    fitFrame();
    if (view === 'list') renderBoard();
  });
  if (view === 'list') setInterval(tickBoard, 1000);
  const deliver = (text) => handleMessage(text, view);
  fontsReady().then(() => {
    if (params.has('demo')) startDemo(params.get('demo'), view, deliver);
    else {
      const source = new EventSource('roulette/events?k=' + encodeURIComponent(params.get('k') ?? ''));
      source.onmessage = (message) => deliver(message.data);
    }
    document.documentElement.dataset.ready = '1';
  });
}

start();
