// The roulette page's pure rules: the page generator, avatars, made-up names, the subset of the large
// modes, durations and the board's formatting. No DOM here, so node can load it as it is.

export const MODES = ['feed', 'slots', 'lotto', 'dice', 'race', 'plinko', 'wheel'];

const DEFAULT_MS = { feed: 13400, slots: 13400, wheel: 20000, lotto: 30000, dice: 30000, race: 30000, plinko: 30000 };

// How many entries a mode can show at once.
export const MODE_CAP = { lotto: 600, dice: 900, race: 5000, plinko: 3000 };

export function fnv1a(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

// Mulberry32 over a 32-bit state; every deterministic part of an animation draws from one of these.
export class Generator {
  constructor(state = 0x9e3779b9) {
    this.state = state >>> 0 || 1;
  }
  seedNumber(n) {
    this.state = Math.floor(n) >>> 0 || 1;
  }
  seedText(text) {
    this.state = fnv1a(text) || 1;
  }
  next() {
    this.state = (this.state + 0x6d2b79f5) >>> 0;
    let t = this.state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  below(n) {
    return Math.floor(this.next() * n);
  }
  range(lo, hi) {
    return lo + (hi - lo) * this.next();
  }
  pick(list) {
    return list[this.below(list.length)];
  }
  shuffle(list) {
    for (let i = list.length - 1; i > 0; i--) {
      const j = Math.floor(this.next() * (i + 1));
      const x = list[i];
      list[i] = list[j];
      list[j] = x;
    }
    return list;
  }
}

export function normaliseMode(mode) {
  return MODES.includes(mode) ? mode : 'wheel';
}

export function spinDuration(mode, ms) {
  const n = Number(ms);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_MS[mode];
}

// The text every copy of the page seeds its generator with for one spin.
export const spinSeed = (mode, winnerId, ms, count) => `${mode}:${winnerId}:${ms}:${count}`;

// The control characters (C0, DEL, C1) and the bidi embeddings, overrides and isolates: a bell draws
// as a box, an override turns round what follows it.
const CONTROLS = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;
export const plainName = (name) => name.replace(CONTROLS, '');
// A name as the canvas draws it: in an isolate of its own, so its direction is its own.
export const isolated = (name) => (name === '' ? '' : `\u2068${name}\u2069`);

// One entry of an event's list, whatever its fields hold. The name is the streamer's: it loses its
// control characters here, for every show and panel alike.
export function entryOf(raw) {
  const o = raw && typeof raw === 'object' ? raw : {};
  const text = (v) => (v === undefined || v === null ? '' : typeof v === 'object' ? '' : String(v));
  const w = Number(o.w);
  return { id: text(o.id), name: plainName(text(o.name)), w: Number.isFinite(w) ? w : undefined, cd: Number(o.cd) || 0 };
}

// A spin's entries and winner: the entry whose id is the event's winner, else the first.
export function spinSetup(event) {
  if (!Array.isArray(event.options) || event.options.length === 0) return null;
  const entries = event.options.map(entryOf);
  const winner = entries.find((e) => e.id === String(event.winner ?? '')) ?? entries[0];
  const mode = normaliseMode(event.mode);
  return { mode, entries, winner, ms: spinDuration(mode, event.ms), seed: spinSeed(mode, winner.id, event.ms, entries.length) };
}

// At most `cap` entries, the winner always among them.
export function subsetFor(entries, cap, winner, rng) {
  if (entries.length <= cap) return entries.slice();
  const list = rng.shuffle(entries.slice()).slice(0, cap);
  if (!list.includes(winner)) list[rng.below(cap)] = winner;
  return list;
}

export function avatarHue(entry) {
  const key = entry.id !== '' ? entry.id : entry.name;
  let hash = 0;
  for (let i = 0; i < key.length; i++) hash = (Math.imul(hash, 31) + key.charCodeAt(i)) >>> 0;
  return hash % 360;
}

export function avatarLetter(name) {
  const first = Array.from(String(name).trim())[0];
  return first ? first.toUpperCase() : '?';
}

const SYLLABLES = ['ka', 'ri', 'mo', 'zen', 'dar', 'vi', 'lo', 'ny', 'ser', 'go', 'ma', 'sha', 'ti', 'pro', 'den', 'ik', 'an', 'ton', 'fe', 'ya'];

export function madeUpName(rng) {
  const count = 2 + rng.below(2);
  let name = '';
  for (let i = 0; i < count; i++) name += rng.pick(SYLLABLES);
  name = name[0].toUpperCase() + name.slice(1);
  if (rng.next() < 0.5) name += rng.next() < 0.5 ? '-' + rng.below(99) : String(rng.below(2000));
  return name;
}

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// Cuts a name character by character until it fits, ending it with "…".
export function fitText(measure, text, maxWidth) {
  if (measure(text) <= maxWidth) return text;
  const chars = Array.from(text);
  while (chars.length > 0) {
    chars.pop();
    const cut = chars.join('') + '…';
    if (measure(cut) <= maxWidth) return cut;
  }
  return '…';
}

const RU = new Intl.NumberFormat('ru-RU');
export const ruCount = (n) => RU.format(n);

// ---- the board ----

const SYMBOLS = { RUB: '₽', USD: '$', EUR: '€', UAH: '₴', KZT: '₸' };

export function formatPrice(amount, currency = 'RUB') {
  const n = Number(amount) || 0;
  const number = Number.isInteger(n) ? String(n) : n.toFixed(2);
  const code = String(currency ?? 'RUB');
  const symbol = SYMBOLS[code] ?? code;
  return symbol === '$' || symbol === '€' ? symbol + number : number + ' ' + symbol;
}

export function formatChance(p) {
  if (p === 0) return '0%';
  if (p < 0.1) return '<0.1%';
  if (p >= 10) return Math.round(p) + '%';
  return p.toFixed(1) + '%';
}

export function formatLeft(seconds) {
  const s = Math.max(0, Math.ceil(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

export const boardWeight = (w) => (typeof w === 'number' && Number.isFinite(w) ? Math.max(1, Math.round(w)) : 10);

const collator = new Intl.Collator('ru');

// The board's rows at `now`: the ready entries by weight and name with their chances, then the
// cooling ones by the end of their cooldown.
export function boardRows(entries, now) {
  const ready = entries.filter((e) => !(e.end > now));
  const cooling = entries.filter((e) => e.end > now).sort((a, b) => a.end - b.end);
  ready.sort((a, b) => b.w - a.w || collator.compare(a.name, b.name));
  const sum = ready.reduce((s, e) => s + e.w, 0);
  const top = ready.reduce((m, e) => Math.max(m, e.w), 0);
  return {
    ready: ready.map((e) => ({ entry: e, chance: formatChance((e.w * 100) / sum), bar: e.w / top })),
    cooling: cooling.map((e) => ({ entry: e, left: formatLeft((e.end - now) / 1000) })),
  };
}
