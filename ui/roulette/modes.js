// The seven shows of a spin. Each is built once from the spin (its entries, winner, duration and
// the seeded generator) and then drawn as a pure function of the time since its start, so every copy
// of the page that gets the same event draws the same frames. Physics runs in fixed steps for that
// reason. A mode answers {length, draw(t), landed()}; landed() reads the winner off the final state.
import { MODE_CAP, avatarHue, avatarLetter, fitText, isolated, madeUpName, ruCount, subsetFor } from './rules.js';

const TAU = Math.PI * 2;
const GOLD = '#f6c744';
const VIOLET = '#7c4dff';
const NAVY = '#101842';
const INK = '#f4f1ff';

const clamp = (x, lo, hi) => Math.max(lo, Math.min(hi, x));
const lerp = (a, b, f) => a + (b - a) * f;
const easeInOut = (f) => (1 - Math.cos(Math.PI * clamp(f, 0, 1))) / 2;

export function createMode(name, o) {
  const make = { feed, slots, lotto, dice, race, plinko, wheel }[name] ?? wheel;
  return make(o);
}

// ---- drawing helpers ----

const fits = new Map();
function fitted(ctx, text, maxWidth) {
  const key = ctx.font + '|' + maxWidth + '|' + text;
  let cut = fits.get(key);
  if (cut === undefined) {
    cut = fitText((s) => ctx.measureText(s).width, text, maxWidth);
    if (fits.size > 20000) fits.clear();
    fits.set(key, cut);
  }
  return cut;
}

function label(ctx, text, x, y, { font = '700 32px Manrope', color = INK, align = 'center', max = 0 } = {}) {
  ctx.font = font;
  ctx.fillStyle = color;
  ctx.textAlign = align;
  ctx.textBaseline = 'middle';
  ctx.fillText(max > 0 ? fitted(ctx, text, max) : text, x, y);
}

// An option's name: fitted, then isolated, so that the cut never loses the isolate's end.
function nameLabel(ctx, name, x, y, options = {}) {
  const { max = 0, ...rest } = options;
  ctx.font = rest.font ?? '700 32px Manrope';
  label(ctx, isolated(max > 0 ? fitted(ctx, name, max) : name), x, y, rest);
}

const hues = new Map();
function hueOf(entry) {
  let h = hues.get(entry);
  if (h === undefined) {
    h = avatarHue(entry);
    hues.set(entry, h);
  }
  return h;
}

function avatar(ctx, entry, x, y, r) {
  const h = hueOf(entry);
  const g = ctx.createRadialGradient(x - r * 0.3, y - r * 0.35, r * 0.1, x, y, r);
  g.addColorStop(0, `hsl(${h} 78% 66%)`);
  g.addColorStop(1, `hsl(${h} 58% 34%)`);
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, TAU);
  ctx.fill();
  if (r >= 9) label(ctx, avatarLetter(entry.name), x, y + r * 0.04, { font: `800 ${Math.round(r * 0.95)}px Unbounded` });
}

// Crowds are drawn in 36 colours, each set once a frame: a colour per dot costs more than the dot.
const BUCKETS = Array.from({ length: 36 }, (_, i) => `hsl(${i * 10} 78% 62%)`);
const bucketOf = (entry) => Math.round(hueOf(entry) / 10) % 36;

function roundRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, r);
}

function panel(ctx, x, y, w, h, r, stroke = VIOLET, width = 3) {
  const g = ctx.createLinearGradient(x, y, x, y + h);
  g.addColorStop(0, '#1b2460');
  g.addColorStop(1, NAVY);
  roundRect(ctx, x, y, w, h, r);
  ctx.fillStyle = g;
  ctx.fill();
  ctx.lineWidth = width;
  ctx.strokeStyle = stroke;
  ctx.stroke();
}

function pill(ctx, text, x, y, align = 'left') {
  ctx.font = '700 30px Manrope';
  const w = ctx.measureText(text).width + 44;
  const left = align === 'left' ? x : align === 'right' ? x - w : x - w / 2;
  roundRect(ctx, left, y - 28, w, 56, 28);
  ctx.fillStyle = 'rgba(16, 24, 66, 0.88)';
  ctx.fill();
  ctx.lineWidth = 2;
  ctx.strokeStyle = 'rgba(124, 77, 255, 0.8)';
  ctx.stroke();
  label(ctx, text, left + w / 2, y + 1, { font: '700 30px Manrope' });
}

// A card with an avatar and a name, centred on (x, y).
function card(ctx, entry, x, y, w, h, { alpha = 1, gold = false, blur = 0, font = 44, face = 50 } = {}) {
  if (h < 4) return;
  const copies = blur > 2 ? [-blur / 2, 0, blur / 2] : [0];
  for (const dy of copies) {
    ctx.globalAlpha = alpha * (dy === 0 ? 1 : 0.35);
    panel(ctx, x - w / 2, y - h / 2 + dy, w, h, Math.min(22, h / 3), gold ? GOLD : VIOLET, gold ? 6 : 3);
    const r = Math.min(h * 0.36, face);
    avatar(ctx, entry, x - w / 2 + 24 + r, y + dy, r);
    if (h > 40) {
      nameLabel(ctx, entry.name, x - w / 2 + 48 + 2 * r, y + dy, {
        font: `700 ${Math.round(Math.min(font, h * 0.3))}px Manrope`,
        align: 'left',
        max: w - 72 - 2 * r,
        color: gold ? GOLD : INK,
      });
    }
  }
  ctx.globalAlpha = 1;
}

function background(ctx, W, H) {
  ctx.clearRect(0, 0, W, H);
}

// ---- feed: a drum of cards behind a gold frame ----

function feed({ entries, winner, ms: d, rng, ctx, width: W, height: H, sound }) {
  const any = () => entries[rng.below(entries.length)];
  const strip = [];
  for (let i = 0; i < 9; i++) strip.push(any());
  const fillers = Math.min(1500, Math.round(150 + (Math.max(0, d - 14000) / 1000) * 9));
  for (let i = 0; i < fillers; i++) strip.push({ id: '', name: madeUpName(rng), w: 1, filler: true });
  strip.push(...rng.shuffle(entries.filter((e) => e !== winner)).slice(0, 39));
  const target = strip.length;
  strip.push(winner);
  for (let i = 0; i < 6; i++) strip.push(any());

  const e = Math.min(0.3, 3000 / d);
  const passes = Math.max(0, Math.floor((d * (1 - e) - 2500) / 9000));
  const centres = Array.from({ length: passes }, (_, k) => (0.08 + ((1 - e - 0.14) * (k + 0.5)) / passes) * d);
  const speed = (t) => {
    let s = t < 1500 ? easeInOut(t / 1500) : 1;
    const tail = d * (1 - e);
    if (t > tail) s *= Math.max(0, (d - t) / (d - tail));
    for (const c of centres) {
      const off = Math.abs(t - c);
      const g = off <= 450 ? 1 : off < 3050 ? (1 + Math.cos((Math.PI * (off - 450)) / 2600)) / 2 : 0;
      s *= 1 - 0.92 * g;
    }
    return s;
  };
  const N = 2000;
  const area = new Float64Array(N + 1);
  for (let i = 0; i < N; i++) area[i + 1] = area[i] + speed(((i + 0.5) * d) / N);
  const travel = target - 4;
  const pos = (t) => {
    const x = clamp((t / d) * N, 0, N);
    const i = Math.min(N - 1, Math.floor(x));
    return 4 + (travel * lerp(area[i], area[i + 1], x - i)) / area[N];
  };
  for (const c of centres) {
    const p = Math.round(pos(c));
    for (let j = p - 4; j <= p + 4; j++) if (strip[j]?.filler) strip[j] = any();
  }

  const R = 470;
  const step = 148 / 470;
  const cx = W / 2;
  const cy = H / 2;
  let lastCard = 4;
  return {
    length: d,
    draw(t) {
      background(ctx, W, H);
      const p = pos(t);
      const v = (pos(Math.min(d, t + 16)) - p) * 148;
      const ended = t >= d;
      ctx.save();
      panel(ctx, cx - 360, 14, 720, H - 28, 40, 'rgba(124, 77, 255, 0.5)');
      ctx.restore();
      for (let i = Math.floor(p) - 5; i <= Math.ceil(p) + 5; i++) {
        const entry = strip[i];
        if (!entry) continue;
        const a = (i - p) * step;
        if (Math.abs(a) > Math.PI / 2 - 0.05) continue;
        const c = Math.cos(a);
        const won = ended && i === target;
        const blink = won && Math.floor((t - d) / 160) % 2 === 0;
        card(ctx, entry, cx, cy + R * Math.sin(a), 590, 140 * c, {
          alpha: ended && !won ? 0.25 : 0.3 + 0.7 * c,
          gold: blink,
          blur: Math.min(16, v * c),
        });
      }
      ctx.lineWidth = 8;
      ctx.strokeStyle = GOLD;
      roundRect(ctx, cx - 318, cy - 82, 636, 164, 28);
      ctx.stroke();
      const centre = Math.round(p);
      if (centre !== lastCard) {
        lastCard = centre;
        if (!ended) sound.tick(0);
      }
      if (ended && !this.stopped) {
        this.stopped = true;
        sound.stop();
      }
    },
    landed: () => strip[Math.round(pos(d))].id,
  };
}

// ---- slots: three reels under a marquee ----

function perimeter(x, y, w, h, spacing) {
  const points = [];
  const total = 2 * (w + h);
  for (let s = 0; s < total; s += spacing) {
    if (s < w) points.push([x + s, y]);
    else if (s < w + h) points.push([x + w, y + s - w]);
    else if (s < 2 * w + h) points.push([x + w - (s - w - h), y + h]);
    else points.push([x, y + h - (s - 2 * w - h)]);
  }
  return points;
}

function slots({ entries, winner, ms: d, rng, ctx, width: W, height: H, sound }) {
  const any = () => entries[rng.below(entries.length)];
  const reels = [9000, 11200, 13400].map((base, i) => {
    const T = (base * d) / 13400;
    const n = Math.min(700, Math.round((T * 22) / 1000));
    const strip = [];
    for (let k = 0; k < n; k++) strip.push(any());
    strip.push(winner, any());
    const a = Math.min(0.15, 600 / T);
    const b = Math.min(0.35, 2500 / T);
    return { T, start: 90 * i, strip, target: n, a, b, last: 1, stopped: false };
  });
  const profile = (u, a, b) => {
    const total = 1 - a / 2 - b / 2;
    let s;
    if (u < a) s = (u * u) / (2 * a);
    else if (u < 1 - b) s = a / 2 + (u - a);
    else {
      const q = u - (1 - b);
      s = a / 2 + (1 - a - b) + q - (q * q) / (2 * b);
    }
    return Math.min(1, s / total);
  };
  const reelPos = (r, t) => 1 + (r.target - 1) * profile(clamp((t - r.start) / r.T, 0, 1), r.a, r.b);
  const cab = { x: W / 2 - 680, y: 20, w: 1360, h: H - 40 };
  const marquee = { x: cab.x + 60, y: cab.y + 30, w: cab.w - 120, h: 130 };
  const bulbsTop = perimeter(marquee.x, marquee.y, marquee.w, marquee.h, 26);
  const bulbsCab = perimeter(cab.x + 12, cab.y + 12, cab.w - 24, cab.h - 24, 30);
  const tileH = 180;
  const reelW = 390;
  const windowY = marquee.y + marquee.h + 50;
  const payY = windowY + tileH * 1.5;
  const length = d + 180 + 220;
  return {
    length,
    draw(t) {
      background(ctx, W, H);
      panel(ctx, cab.x, cab.y, cab.w, cab.h, 46, GOLD, 6);
      const done = reels.every((r) => t >= r.start + r.T);
      const step = Math.floor(t / 90);
      bulbsCab.forEach(([x, y], i) => {
        const on = done ? Math.floor(t / 200) % 2 === 0 : (i + step) % 3 === 0;
        ctx.fillStyle = on ? '#fff1b8' : '#5a4a1a';
        ctx.beginPath();
        ctx.arc(x, y, 6, 0, TAU);
        ctx.fill();
      });
      panel(ctx, marquee.x, marquee.y, marquee.w, marquee.h, 30, VIOLET, 4);
      bulbsTop.forEach(([x, y], i) => {
        const on = done ? Math.floor(t / 160) % 2 === 0 : (i + step) % 2 === 0;
        ctx.fillStyle = on ? GOLD : '#4b3d12';
        ctx.beginPath();
        ctx.arc(x, y, 5, 0, TAU);
        ctx.fill();
      });
      const text = t < 1 ? 'Крутим' : done ? 'Джекпот' : 'Крутим…';
      label(ctx, text, W / 2, marquee.y + marquee.h / 2 + 4, { font: '800 68px Unbounded', color: done ? GOLD : INK });
      reels.forEach((r, i) => {
        const x = W / 2 + (i - 1) * (reelW + 30);
        ctx.save();
        roundRect(ctx, x - reelW / 2, windowY, reelW, tileH * 3, 18);
        ctx.fillStyle = '#0a0f2e';
        ctx.fill();
        ctx.clip();
        const p = reelPos(r, t);
        const stopAt = r.start + r.T;
        const bounce = t > stopAt && t < stopAt + 220 ? -Math.sin((Math.PI * (t - stopAt)) / 220) * 22 : 0;
        const v = (reelPos(r, t + 16) - p) * tileH;
        for (let j = Math.floor(p) - 2; j <= Math.floor(p) + 2; j++) {
          const entry = r.strip[j];
          if (!entry) continue;
          const y = payY + (j - p) * tileH + bounce;
          card(ctx, entry, x, y, reelW - 20, tileH - 16, { blur: Math.min(9, v), gold: done && j === r.target, font: 32, face: 34 });
        }
        ctx.restore();
        const now = Math.floor(p + 0.5);
        if (now !== r.last) {
          r.last = now;
          if (t < stopAt) sound.tick(i);
        }
        if (t >= stopAt && !r.stopped) {
          r.stopped = true;
          sound.stop();
        }
      });
      ctx.lineWidth = 5;
      ctx.strokeStyle = GOLD;
      ctx.beginPath();
      ctx.moveTo(W / 2 - 1.5 * reelW - 60, payY);
      ctx.lineTo(W / 2 + 1.5 * reelW + 60, payY);
      ctx.stroke();
    },
    landed() {
      const ids = reels.map((r) => r.strip[Math.round(reelPos(r, length))].id);
      return ids.every((id) => id === ids[0]) ? ids[0] : '';
    },
  };
}

// ---- wheel: slices by weight under a pointer ----

function wheel({ entries, winner, ms: d, rng, ctx, width: W, height: H, sound }) {
  const weights = entries.map((e) => Math.max(1, Number.isFinite(e.w) ? e.w : 1));
  const total = weights.reduce((s, w) => s + w, 0);
  const starts = [];
  let acc = 0;
  for (const w of weights) {
    starts.push(acc / total);
    acc += w;
  }
  const wi = entries.indexOf(winner);
  const targetFrac = (starts[wi] + (0.15 + 0.7 * rng.next()) * (weights[wi] / total)) % 1;
  const turns = Math.max(3, Math.round(d / 1400));
  const a0 = -Math.PI / 2;
  const a1 = a0 + (turns + 1) * TAU - targetFrac * TAU;
  const angle = (t) => a0 + (a1 - a0) * (1 - Math.pow(1 - clamp(t / d, 0, 1), 4));
  const R = Math.min(H / 2 - 40, 420);
  const cx = W / 2;
  const cy = H / 2 + 14;
  const sliceAt = (a) => {
    const f = ((((-Math.PI / 2 - a) / TAU) % 1) + 1) % 1;
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= f) lo = mid;
      else hi = mid - 1;
    }
    const end = lo + 1 < starts.length ? starts[lo + 1] : 1;
    return { index: lo, half: f - starts[lo] < (end - starts[lo]) / 2 ? 0 : 1 };
  };
  // The wheel itself is drawn once into its own canvas and turned as a picture.
  const scale = Math.max(0.25, ctx.getTransform().a);
  const face = document.createElement('canvas');
  face.width = face.height = Math.ceil(2 * R * scale);
  const f = face.getContext('2d');
  f.scale(scale, scale);
  f.translate(R, R);
  entries.forEach((entry, i) => {
    const from = starts[i] * TAU;
    const to = (i + 1 < starts.length ? starts[i + 1] : 1) * TAU;
    f.fillStyle = `hsl(${(i * 137.5 + 220) % 360} 72% 58%)`;
    f.beginPath();
    f.moveTo(0, 0);
    f.arc(0, 0, R, from, to + (entries.length > 1 ? 0.002 : 0));
    f.closePath();
    f.fill();
    if (entries.length <= 400) {
      f.strokeStyle = 'rgba(16, 24, 66, 0.6)';
      f.lineWidth = 2;
      f.stroke();
    }
    const arc = (to - from) * R * 0.7;
    if (arc >= 20) {
      f.save();
      f.rotate((from + to) / 2);
      const size = Math.round(clamp(arc * 0.55, 14, 34));
      f.font = `700 ${size}px Manrope`;
      f.fillStyle = '#0d1233';
      f.textAlign = 'right';
      f.textBaseline = 'middle';
      f.fillText(isolated(fitted(f, entry.name, R * 0.72)), R - 28, 0);
      f.restore();
    }
  });
  let last = null;
  return {
    length: d + 1200,
    draw(t) {
      background(ctx, W, H);
      const a = angle(t);
      ctx.save();
      ctx.translate(cx, cy);
      ctx.beginPath();
      ctx.arc(0, 0, R + 22, 0, TAU);
      ctx.fillStyle = NAVY;
      ctx.fill();
      ctx.lineWidth = 8;
      ctx.strokeStyle = GOLD;
      ctx.stroke();
      ctx.rotate(a);
      ctx.drawImage(face, -R, -R, 2 * R, 2 * R);
      if (t >= d && Math.floor((t - d) / 160) % 2 === 0) {
        const from = starts[wi] * TAU;
        const to = (wi + 1 < starts.length ? starts[wi + 1] : 1) * TAU;
        ctx.fillStyle = 'rgba(246, 199, 68, 0.75)';
        ctx.beginPath();
        ctx.moveTo(0, 0);
        ctx.arc(0, 0, R, from, to);
        ctx.closePath();
        ctx.fill();
      }
      ctx.restore();
      ctx.beginPath();
      ctx.arc(cx, cy, 54, 0, TAU);
      ctx.fillStyle = NAVY;
      ctx.fill();
      ctx.lineWidth = 6;
      ctx.strokeStyle = GOLD;
      ctx.stroke();
      ctx.beginPath();
      ctx.moveTo(cx - 30, cy - R - 40);
      ctx.lineTo(cx + 30, cy - R - 40);
      ctx.lineTo(cx, cy - R + 24);
      ctx.closePath();
      ctx.fillStyle = GOLD;
      ctx.fill();
      ctx.strokeStyle = NAVY;
      ctx.lineWidth = 4;
      ctx.stroke();
      if (t < d) {
        const at = sliceAt(a);
        const key = at.index * 2 + at.half;
        if (last !== null && key !== last) sound.tick(0);
        last = key;
      } else if (!this.stopped) {
        this.stopped = true;
        sound.stop();
      }
    },
    landed: () => entries[sliceAt(angle(d)).index].id,
  };
}

// ---- dice: elimination rounds, then a final of two dice each ----

const CUT_WORDS = { 6: 'шестёрки', 5: 'пятёрки и выше', 4: 'четвёрки и выше', 3: 'тройки и выше', 2: 'двойки и выше' };

function die(ctx, x, y, s, face, rot, { gold = false, alpha = 1 } = {}) {
  ctx.save();
  ctx.globalAlpha = alpha;
  ctx.translate(x, y);
  ctx.rotate(rot);
  roundRect(ctx, -s / 2, -s / 2, s, s, s * 0.18);
  ctx.fillStyle = gold ? GOLD : '#f4f1ff';
  ctx.fill();
  ctx.lineWidth = Math.max(1, s * 0.05);
  ctx.strokeStyle = gold ? '#8a6500' : VIOLET;
  ctx.stroke();
  const pips = {
    1: [[0, 0]],
    2: [[-1, -1], [1, 1]],
    3: [[-1, -1], [0, 0], [1, 1]],
    4: [[-1, -1], [1, -1], [-1, 1], [1, 1]],
    5: [[-1, -1], [1, -1], [0, 0], [-1, 1], [1, 1]],
    6: [[-1, -1], [1, -1], [-1, 0], [1, 0], [-1, 1], [1, 1]],
  }[face];
  ctx.fillStyle = NAVY;
  for (const [px, py] of pips) {
    ctx.beginPath();
    ctx.arc(px * s * 0.26, py * s * 0.26, s * 0.09, 0, TAU);
    ctx.fill();
  }
  ctx.restore();
}

function grid(count, W, top, bottom, most = 200) {
  const h = bottom - top;
  const cols = Math.max(1, Math.ceil(Math.sqrt((count * W) / h)));
  const rows = Math.max(1, Math.ceil(count / cols));
  const cell = Math.min(W / cols, h / rows, most);
  return { cols, rows, cell, x0: (W - cols * cell) / 2, y0: top + (h - rows * cell) / 2 };
}

function dice({ entries, winner, ms: d, rng, ctx, width: W, height: H, sound }) {
  let alive = entries.slice();
  const rounds = [];
  let carried = [];
  while (alive.length > 6) {
    if (rounds.length >= 40) {
      alive = [winner, ...alive.filter((p) => p !== winner).slice(0, 5)];
      break;
    }
    const rolls = new Map();
    for (const p of alive) rolls.set(p, p === winner ? 6 : 1 + rng.below(6));
    let cut = 2;
    for (let face = 6; face >= 2; face--) {
      let reached = 0;
      for (const p of alive) if (rolls.get(p) >= face && ++reached >= 2) break;
      if (reached >= 2) {
        cut = face;
        break;
      }
    }
    let shown;
    if (alive.length <= 900) shown = alive.slice();
    else {
      const must = new Set([winner, ...carried]);
      const rest = rng.shuffle(alive.filter((p) => !must.has(p))).slice(0, 900 - must.size);
      shown = rng.shuffle([...must, ...rest]);
    }
    const next = alive.filter((p) => rolls.get(p) >= cut);
    rounds.push({ players: alive.length, left: next.length, cut, shown: shown.map((p) => ({ p, face: rolls.get(p), spin: rng.next() })) });
    carried = shown.filter((p) => rolls.get(p) >= cut);
    alive = next;
  }
  const several = alive.length > 1;
  const winSum = several ? 7 + rng.below(6) : 2 + rng.below(11);
  const faces = (s) => {
    const lo = Math.max(1, s - 6);
    const hi = Math.min(6, s - 1);
    const b = lo + rng.below(hi - lo + 1);
    return [b, s - b];
  };
  const finalists = rng.shuffle(alive.slice()).map((p) => {
    const sum = p === winner ? winSum : 2 + rng.below(Math.max(1, winSum - 2));
    return { p, sum, faces: faces(sum), spin: rng.next() };
  });
  const R = rounds.length;
  const m = R > 0 ? clamp(d * 0.28, Math.min(6000, d * 0.4), 30000) : d;
  const roundLen = R > 0 ? (d - m) / R : 0;
  const flight = Math.min(1500, roundLen * 0.3);
  const tumble = (i, t) => 1 + ((i * 7 + Math.floor(t / 70)) % 6);
  const top = 120;
  let lastPhase = '';
  return {
    length: d,
    draw(t) {
      background(ctx, W, H);
      const r = R > 0 ? Math.floor(t / roundLen) : R;
      if (r < R) {
        const round = rounds[r];
        const local = t - r * roundLen;
        const g = grid(round.shown.length, W - 80, top + 40, H - 20);
        const landed = local >= flight;
        const leaving = local >= roundLen * 0.75;
        const named = round.shown.length <= 30;
        round.shown.forEach((s, i) => {
          const col = i % g.cols;
          const row = Math.floor(i / g.cols);
          const x = 40 + g.x0 + (col + 0.5) * g.cell;
          let y = g.y0 + (row + 0.5) * g.cell - (named ? g.cell * 0.1 : 0);
          const size = g.cell * (named ? 0.55 : 0.78);
          const delay = s.spin * flight * 0.3;
          const f = clamp((local - delay) / (flight - delay || 1), 0, 1);
          const dy = (1 - f) * (1 - f) * -(H * 0.7);
          const out = s.face < round.cut && leaving ? clamp((local - roundLen * 0.75) / (roundLen * 0.2), 0, 1) : 0;
          const face = landed ? s.face : tumble(i, local);
          y += dy + out * H * 0.8;
          die(ctx, x, y, size, face, (1 - f) * 6 * s.spin + out * 3, { gold: landed && s.face >= round.cut, alpha: 1 - out });
          if (named && out < 1) nameLabel(ctx, s.p.name, x, y + size * 0.5 + 18, { font: '700 20px Manrope', max: g.cell - 8 });
        });
        pill(ctx, `Раунд ${r + 1} из ${R}`, 40, 50);
        pill(ctx, `В игре ${ruCount(round.players)}`, W / 2, 50, 'center');
        pill(ctx, landed ? `Осталось ${ruCount(round.left)}` : 'бросок…', W - 40, 50, 'right');
        if (landed) label(ctx, 'дальше проходят ' + CUT_WORDS[round.cut], W / 2, 112, { font: '700 30px Manrope', color: GOLD });
        if (local < Math.min(900, roundLen * 0.25)) {
          panel(ctx, W / 2 - 330, H / 2 - 90, 660, 180, 30, GOLD, 5);
          label(ctx, `Раунд ${r + 1}`, W / 2, H / 2 - 30, { font: '800 64px Unbounded', color: GOLD });
          label(ctx, `бросают ${ruCount(round.players)}`, W / 2, H / 2 + 44, { font: '700 34px Manrope' });
        }
        const phase = `${r}:${landed}`;
        if (phase !== lastPhase) {
          lastPhase = phase;
          if (landed) sound.stop();
        }
        return;
      }
      const local = t - R * roundLen;
      const count = finalists.length;
      const rollEnd = m * 0.55;
      const landed = local >= rollEnd;
      const g = grid(count, W - 80, top + 80, H - 40, 420);
      finalists.forEach((s, i) => {
        const col = i % g.cols;
        const row = Math.floor(i / g.cols);
        const x = 40 + g.x0 + (col + 0.5) * g.cell;
        const y = g.y0 + (row + 0.5) * g.cell - 30;
        const size = g.cell * 0.3;
        const best = landed && s.p === winner && local >= m * 0.75;
        for (const k of [0, 1]) {
          const f = clamp((local - m * 0.25) / (rollEnd - m * 0.25), 0, 1);
          const face = landed ? s.faces[k] : tumble(i * 2 + k, local);
          die(ctx, x + (k - 0.5) * size * 1.2, y - (1 - f) * (1 - f) * 300, size, face, (1 - f) * 5 * (s.spin + k), { gold: best });
        }
        nameLabel(ctx, s.p.name, x, y + size * 0.9, { font: '700 26px Manrope', max: g.cell - 10, color: best ? GOLD : INK });
        if (landed) label(ctx, String(s.sum), x, y + size * 0.9 + 44, { font: '800 36px Unbounded', color: best ? GOLD : INK });
      });
      const sub = count === 1 ? 'остался один' : `${ruCount(count)} ${count < 5 ? 'игрока' : 'игроков'}`;
      pill(ctx, 'Финал', 40, 50);
      pill(ctx, sub, W - 40, 50, 'right');
      label(ctx, 'два кубика, побеждает большая сумма', W / 2, 50, { font: '700 28px Manrope', color: GOLD });
      if (local < m * 0.25) {
        panel(ctx, W / 2 - 360, H / 2 - 90, 720, 180, 30, GOLD, 5);
        label(ctx, 'Финал', W / 2, H / 2 - 30, { font: '800 64px Unbounded', color: GOLD });
        label(ctx, `${ruCount(count)} в борьбе за приз`, W / 2, H / 2 + 44, { font: '700 34px Manrope' });
      }
      if (landed && lastPhase !== 'final') {
        lastPhase = 'final';
        sound.stop();
      }
    },
    landed() {
      let best = finalists[0];
      for (const s of finalists) if (s.sum > best.sum) best = s;
      return best.p.id;
    },
  };
}

// ---- race: a winding track, crashes, a zoom on the leaders ----

function trackOf(W, H) {
  const left = 250;
  const right = W - 250;
  const ys = [140, 350, 560, 770].map((y) => (y * H) / 910);
  const r = (ys[1] - ys[0]) / 2;
  const straight = right - left;
  const turn = Math.PI * r;
  const pieces = [];
  for (let i = 0; i < 4; i++) {
    pieces.push({ kind: 'line', y: ys[i], dir: i % 2 === 0 ? 1 : -1, length: straight });
    if (i < 3) pieces.push({ kind: 'turn', cy: ys[i] + r, side: i % 2 === 0 ? right : left, dir: i % 2 === 0 ? 1 : -1, length: turn });
  }
  const total = pieces.reduce((s, p) => s + p.length, 0);
  // The point at distance s along the track, `off` to the racer's right.
  const at = (s, off) => {
    let rest = clamp(s, 0, total);
    for (const p of pieces) {
      if (rest <= p.length || p === pieces[pieces.length - 1]) {
        if (p.kind === 'line') {
          const x = p.dir > 0 ? left + rest : right - rest;
          return [x, p.y + off * p.dir];
        }
        const a = -Math.PI / 2 + (rest / p.length) * Math.PI;
        const rr = r + off * p.dir;
        return [p.side + p.dir * rr * Math.cos(a), p.cy + rr * Math.sin(a)];
      }
      rest -= p.length;
    }
    return [left, ys[0]];
  };
  return { left, right, ys, r, pieces, total, at };
}

function race({ entries, winner, ms: d, rng, ctx, width: W, height: H, sound }) {
  const racers = subsetFor(entries, MODE_CAP.race, winner, rng);
  const finalists = new Set([winner, ...rng.shuffle(racers.filter((e) => e !== winner)).slice(0, 7)]);
  const raceMs = Math.max(8000, d - 2400 - 1600);
  const track = trackOf(W, H);
  const width = Math.min(76, track.r * 0.8);
  const list = racers.map((e) => {
    const sure = finalists.has(e);
    return {
      e,
      off: rng.range(-width / 2, width / 2),
      k: e === winner ? 1 : sure ? rng.range(0.9, 0.985) : rng.range(0.75, 0.99),
      amp: rng.range(0, 0.08),
      freq: rng.range(2, 8),
      phase: rng.range(0, TAU),
      crash: sure ? Infinity : rng.range(0.06, 0.97) * raceMs,
      bucket: bucketOf(e),
    };
  });
  list.sort((a, b) => a.bucket - b.bucket);
  const trackPath = new Path2D();
  for (let s = 0; s <= track.total; s += 8) {
    const [x, y] = track.at(s, 0);
    if (s === 0) trackPath.moveTo(x, y);
    else trackPath.lineTo(x, y);
  }
  const progress = (c, t) => {
    const u = Math.min(t, c.crash) / raceMs;
    if (u <= 1) return c.k * (u + c.amp * Math.sin(c.freq * u + c.phase) * u * (1 - u));
    // Past the end everyone rolls on at one pace, so the order at the line stays.
    return c.k + (u - 1) * 0.6;
  };
  const place = (p) => Math.min(1, p) * track.total;
  // The track, drawn once into a picture of its own for the frames without a zoom.
  const drawTrack = (g) => {
    const path = trackPath;
    g.lineCap = 'round';
    g.lineJoin = 'round';
    g.strokeStyle = VIOLET;
    g.lineWidth = width + 18;
    g.stroke(path);
    g.strokeStyle = '#151c4a';
    g.lineWidth = width + 8;
    g.stroke(path);
    const [sx0, sy0] = track.at(0, 0);
    g.fillStyle = INK;
    g.fillRect(sx0 - 3, sy0 - width / 2 - 4, 6, width + 8);
    const [fx0, fy0] = track.at(track.total, 0);
    const sq = (width + 8) / 6;
    for (let i = 0; i < 6; i++) {
      for (let j = 0; j < 2; j++) {
        g.fillStyle = (i + j) % 2 === 0 ? '#ffffff' : '#000000';
        g.fillRect(fx0 - sq + j * sq, fy0 - width / 2 - 4 + i * sq, sq, sq);
      }
    }
  };
  const trackImage = document.createElement('canvas');
  const trackScale = Math.max(0.25, ctx.getTransform().a);
  trackImage.width = Math.round(W * trackScale);
  trackImage.height = Math.round(H * trackScale);
  const tg = trackImage.getContext('2d');
  tg.scale(trackScale, trackScale);
  drawTrack(tg);
  const dot = racers.length > 1500 ? 4 : racers.length > 300 ? 6 : 10;
  let lastCount = -1;
  return {
    length: 2400 + raceMs + 1600,
    draw(t) {
      background(ctx, W, H);
      const rt = t - 2400;
      const running = Math.max(0, rt);
      let alive = 0;
      const lead = [];
      for (const c of list) {
        if (running < c.crash) {
          alive++;
          const p = progress(c, running);
          if (lead.length < 5 || p > lead[lead.length - 1].p) {
            lead.push({ c, p });
            lead.sort((a, b) => b.p - a.p);
            if (lead.length > 5) lead.pop();
          }
        }
      }
      let zoom = 1;
      let fx = W / 2;
      let fy = H / 2;
      if (rt > 0 && alive < 60) {
        zoom = 1 + 1.1 * clamp((60 - alive) / 45, 0, 1);
        const top = lead.slice(0, 3);
        let sx = 0;
        let sy = 0;
        for (const { c, p } of top) {
          const [x, y] = track.at(place(p), c.off);
          sx += x;
          sy += y;
        }
        fx = lerp(W / 2, sx / top.length, (zoom - 1) / 1.1);
        fy = lerp(H / 2, sy / top.length, (zoom - 1) / 1.1);
      }
      ctx.save();
      ctx.translate(W / 2, H / 2);
      ctx.scale(zoom, zoom);
      ctx.translate(-clamp(fx, W / 2 / zoom, W - W / 2 / zoom), -clamp(fy, H / 2 / zoom, H - H / 2 / zoom));
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      if (zoom === 1) ctx.drawImage(trackImage, 0, 0, W, H);
      else drawTrack(ctx);
      let bucket = -1;
      for (const c of list) {
        if (running >= c.crash) continue;
        if (c.bucket !== bucket) {
          bucket = c.bucket;
          ctx.fillStyle = BUCKETS[bucket];
        }
        const [x, y] = track.at(place(progress(c, running)), c.off);
        ctx.fillRect(x - dot / 2, y - dot / 2, dot, dot);
      }
      ctx.fillStyle = '#ff5a5a';
      for (const c of list) {
        if (running < c.crash || running >= c.crash + 900) continue;
        const [x, y] = track.at(place(progress(c, running)), c.off);
        ctx.globalAlpha = 1 - (running - c.crash) / 900;
        ctx.fillRect(x - dot / 2, y - dot / 2, dot, dot);
      }
      ctx.globalAlpha = 1;
      if (zoom > 1.3) {
        for (const { c, p } of lead.slice(0, 3)) {
          const [x, y] = track.at(place(p), c.off);
          nameLabel(ctx, c.e.name, x, y - 22, { font: '700 18px Manrope', max: 220, color: c.e === winner && rt >= raceMs ? GOLD : INK });
        }
      }
      ctx.restore();
      pill(ctx, rt < 0 ? `На старте: ${ruCount(racers.length)}` : `На трассе: ${ruCount(alive)}`, 40, 44);
      if (rt > 0 && alive <= 14) {
        panel(ctx, W - 420, 20, 400, 60 + 48 * Math.min(5, lead.length), 24);
        lead.slice(0, 5).forEach(({ c }, i) => {
          label(ctx, `${i + 1}`, W - 390, 62 + i * 48, { font: '800 26px Unbounded', color: GOLD });
          nameLabel(ctx, c.e.name, W - 360, 62 + i * 48, { font: '700 26px Manrope', align: 'left', max: 320 });
        });
      }
      const phase = rt < 0 ? Math.floor(t / 800) : rt < 800 ? 3 : 4;
      if (phase <= 2) label(ctx, String(3 - phase), W / 2, H / 2, { font: '900 220px Unbounded', color: GOLD });
      else if (phase === 3) label(ctx, 'Старт!', W / 2, H / 2, { font: '900 160px Unbounded', color: GOLD });
      if (phase !== lastCount) {
        lastCount = phase;
        if (phase <= 2) sound.beep(false);
        else if (phase === 3) sound.beep(true);
      }
    },
    landed() {
      let best = null;
      let bestP = -1;
      for (const c of list) {
        if (raceMs >= c.crash) continue;
        const p = progress(c, raceMs);
        if (p > bestP) {
          bestP = p;
          best = c;
        }
      }
      return best.e.id;
    },
  };
}

// ---- plinko: 14 rows of pegs, the first ball into the prize bin wins ----

function plinko({ entries, winner, ms: d, rng, ctx, width: W, height: H, sound }) {
  const balls = subsetFor(entries, MODE_CAP.plinko, winner, rng);
  const v = Math.max(12000, d);
  const rows = 14;
  const prize = rng.next() < 0.5 ? 0 : rows;
  const top = 150;
  const dy = (H - top - 150) / rows;
  const dx = 84;
  const cx = W / 2;
  const list = balls.map((e) => ({ e, hop: rng.range(150, 170), start: 0, path: 0, bin: 0 }));
  const w = list.find((b) => b.e === winner);
  w.start = Math.max(800, v * rng.range(0.5, 0.78) - 2600 - rows * w.hop);
  w.path = prize === 0 ? 0 : (1 << rows) - 1;
  const winLand = w.start + rows * w.hop;
  const spread = Math.max(winLand + 2000, v - 2600 - rows * 170);
  for (const b of list) {
    if (b === w) continue;
    b.start = rng.range(0, spread);
    let path = 0;
    for (let i = 0; i < rows; i++) path |= rng.below(2) << i;
    b.path = path;
  }
  const bits = (p) => {
    let n = 0;
    for (let i = 0; i < rows; i++) n += (p >> i) & 1;
    return n;
  };
  for (const b of list) {
    b.bin = bits(b.path);
    if (b !== w && b.bin === prize && b.start + rows * b.hop <= winLand + 60) {
      b.path ^= 1 << (rows - 1);
      b.bin = bits(b.path);
    }
    b.land = b.start + rows * b.hop;
    b.bucket = bucketOf(b.e);
  }
  list.sort((a, b) => a.bucket - b.bucket);
  const xAfter = (b, k) => {
    let right = 0;
    for (let i = 0; i < k; i++) right += (b.path >> i) & 1;
    return cx + (right - k / 2) * dx;
  };
  const length = Math.max(winLand + 2600, v);
  const binTop = top + rows * dy + 10;
  const radius = balls.length > 1000 ? 7 : 10;
  let hit = false;
  return {
    length,
    draw(t) {
      background(ctx, W, H);
      panel(ctx, cx - (rows / 2 + 1) * dx, 20, (rows + 2) * dx, H - 30, 36, 'rgba(124, 77, 255, 0.6)');
      ctx.fillStyle = 'rgba(244, 241, 255, 0.7)';
      for (let r = 0; r < rows; r++) {
        for (let j = 0; j <= r + 1; j++) {
          ctx.beginPath();
          ctx.arc(cx + (j - (r + 1) / 2) * dx, top + r * dy + 6, 5, 0, TAU);
          ctx.fill();
        }
      }
      const counts = new Array(rows + 1).fill(0);
      for (const b of list) if (b.land + 120 <= t) counts[b.bin]++;
      const most = Math.max(1, ...counts);
      for (let i = 0; i <= rows; i++) {
        const x = cx + (i - rows / 2) * dx;
        const isPrize = i === prize;
        roundRect(ctx, x - dx / 2 + 4, binTop, dx - 8, H - binTop - 14, 10);
        ctx.fillStyle = isPrize ? 'rgba(246, 199, 68, 0.25)' : 'rgba(16, 24, 66, 0.85)';
        ctx.fill();
        ctx.lineWidth = 2;
        ctx.strokeStyle = isPrize ? GOLD : VIOLET;
        ctx.stroke();
        const fill = (counts[i] / most) * (H - binTop - 60);
        ctx.fillStyle = isPrize ? GOLD : 'rgba(124, 77, 255, 0.8)';
        ctx.fillRect(x - dx / 2 + 10, H - 20 - fill, dx - 20, fill);
        if (isPrize) label(ctx, 'ПРИЗ', x, binTop + 24, { font: '800 20px Unbounded', color: GOLD });
      }
      let bucket = -1;
      for (const b of list) {
        if (t < b.start || t > b.land + 120 || b === w) continue;
        if (b.bucket !== bucket) {
          bucket = b.bucket;
          ctx.fillStyle = BUCKETS[bucket];
        }
        drawBall(b, t);
      }
      ctx.fillStyle = GOLD;
      if (t >= w.start && t <= winLand + 120) drawBall(w, t);
      const landed = t >= winLand;
      label(ctx, landed ? 'Есть попадание!' : 'Кто первым попадёт в приз?', cx, 60, { font: '800 48px Unbounded', color: landed ? GOLD : INK });
      if (landed) {
        const f = easeInOut((t - winLand) / 1200);
        const x0 = cx + (prize - rows / 2) * dx;
        const r = lerp(radius, 110, f);
        const x = lerp(x0, cx, f);
        const y = lerp(binTop, H / 2, f);
        avatar(ctx, winner, x, y, r);
        ctx.lineWidth = 6;
        ctx.strokeStyle = GOLD;
        ctx.stroke();
        if (f > 0.5) nameLabel(ctx, winner.name, x, y + r + 40, { font: '800 40px Unbounded', color: GOLD, max: 900 });
        if (!hit) {
          hit = true;
          sound.stop();
        }
      }
    },
    landed() {
      let first = null;
      for (const b of list) if (b.bin === prize && (!first || b.land < first.land)) first = b;
      return first.e.id;
    },
  };
  function drawBall(b, t) {
    const q = (t - b.start) / b.hop;
    let x;
    let y;
    if (q >= rows) {
      x = xAfter(b, rows);
      y = top + rows * dy + ((t - b.land) / 120) * 40;
    } else {
      const k = Math.floor(q);
      const f = q - k;
      x = lerp(xAfter(b, k), xAfter(b, k + 1), easeInOut(f));
      y = top + (k + f) * dy - Math.sin(Math.PI * f) * 14 - 8;
    }
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, TAU);
    ctx.fill();
  }
}

// ---- lotto: a drum of balls, side doors to the scrap bins, the gold door ----

function lotto({ entries, winner, ms: d, rng, ctx, width: W, height: H, sound }) {
  const carried = subsetFor(entries, MODE_CAP.lotto, winner, rng);
  const n = carried.length;
  const len = Math.max(12000, d);
  const R = Math.min(W / 2 - 22, H * 0.34);
  const rb = clamp(Math.sqrt((0.4 * R * R) / n), 5.5, 26);
  const cx = W / 2;
  const cy = H * 0.44;
  const x = new Float64Array(n);
  const y = new Float64Array(n);
  const vx = new Float64Array(n);
  const vy = new Float64Array(n);
  const out = new Float64Array(n).fill(-1);
  const outDoor = new Int8Array(n);
  const ballEntry = carried.slice();
  const order = Array.from({ length: n }, (_, i) => i).sort((a, b) => bucketOf(ballEntry[a]) - bucketOf(ballEntry[b]));
  for (let i = 0; i < n; i++) {
    const a = rng.range(0, TAU);
    const r = Math.sqrt(rng.next()) * (R - rb - 2);
    x[i] = cx + Math.cos(a) * r;
    y[i] = cy + Math.abs(Math.sin(a)) * r * 0.9;
  }
  const doors = [Math.PI + 0.45, Math.PI - 0.45, -0.45, 0.45];
  const doorsFrom = 1500;
  const doorsTo = len - 3100;
  const doorSlot = Math.max(1, (doorsTo - doorsFrom) / 8);
  const maxOut = Math.floor(n * 0.7);
  const pullAt = len - 2800;
  const dt = 1 / 120;
  let steps = 0;
  let outs = 0;
  let pulled = -1;
  let pullFrom = [0, 0];
  const cell = 2 * rb;
  const cols = Math.ceil((2 * R) / cell) + 2;
  const heads = new Int32Array(cols * cols);
  const nextIn = new Int32Array(n);
  const spin = (t) => (t < pullAt ? 1.6 * clamp(t / 1000, 0, 1) : 1.6 * Math.max(0, 1 - (t - pullAt) / 800));
  let angle = 0;

  const openDoor = (t) => {
    if (t < doorsFrom || t > doorsTo) return -1;
    const slot = Math.floor((t - doorsFrom) / doorSlot);
    return (t - doorsFrom) % doorSlot < doorSlot * 0.6 ? slot % 4 : -1;
  };

  function step(t) {
    const w = spin(t);
    angle += w * dt;
    const door = openDoor(t);
    heads.fill(-1);
    for (let i = 0; i < n; i++) {
      if (out[i] >= 0 || i === pulled) continue;
      vy[i] += 1700 * dt;
      const oy = y[i] - cy;
      if (w > 0.2 && oy > R * 0.25) {
        vy[i] -= 3400 * dt * (oy / R);
        vx[i] += Math.sin(i * 12.9898 + steps * 0.037) * 900 * dt;
      }
      const speed = Math.hypot(vx[i], vy[i]);
      if (speed > 1400) {
        vx[i] *= 1400 / speed;
        vy[i] *= 1400 / speed;
      }
      x[i] += vx[i] * dt;
      y[i] += vy[i] * dt;
      const gx = clamp(Math.floor((x[i] - cx + R) / cell) + 1, 0, cols - 1);
      const gy = clamp(Math.floor((y[i] - cy + R) / cell) + 1, 0, cols - 1);
      const h = gy * cols + gx;
      nextIn[i] = heads[h];
      heads[h] = i;
    }
    for (let gy = 0; gy < cols; gy++) {
      for (let gx = 0; gx < cols; gx++) {
        for (let i = heads[gy * cols + gx]; i >= 0; i = nextIn[i]) {
          for (let ny = gy; ny <= gy + 1 && ny < cols; ny++) {
            for (let nx = gx - 1; nx <= gx + 1; nx++) {
              if (nx < 0 || nx >= cols || (ny === gy && nx < gx)) continue;
              for (let j = heads[ny * cols + nx]; j >= 0; j = nextIn[j]) {
                if (ny === gy && nx === gx && j <= i) continue;
                const ddx = x[j] - x[i];
                const ddy = y[j] - y[i];
                const dist2 = ddx * ddx + ddy * ddy;
                if (dist2 >= cell * cell || dist2 === 0) continue;
                const dist = Math.sqrt(dist2);
                const nx2 = ddx / dist;
                const ny2 = ddy / dist;
                const push = (cell - dist) / 2;
                x[i] -= nx2 * push;
                y[i] -= ny2 * push;
                x[j] += nx2 * push;
                y[j] += ny2 * push;
                const rel = (vx[j] - vx[i]) * nx2 + (vy[j] - vy[i]) * ny2;
                if (rel < 0) {
                  const imp = rel * 0.9;
                  vx[i] += imp * nx2;
                  vy[i] += imp * ny2;
                  vx[j] -= imp * nx2;
                  vy[j] -= imp * ny2;
                }
              }
            }
          }
        }
      }
    }
    for (let i = 0; i < n; i++) {
      if (out[i] >= 0 || i === pulled) continue;
      // the paddles
      for (let k = 0; k < 6; k++) {
        const a = angle + (k * TAU) / 6;
        const ux = Math.cos(a);
        const uy = Math.sin(a);
        const px = x[i] - cx;
        const py = y[i] - cy;
        const along = px * ux + py * uy;
        if (along < R * 0.3 || along > R) continue;
        const across = -px * uy + py * ux;
        if (Math.abs(across) < rb + 3) {
          const side = across >= 0 ? 1 : -1;
          x[i] += -uy * side * (rb + 3 - Math.abs(across));
          y[i] += ux * side * (rb + 3 - Math.abs(across));
          vx[i] += -uy * w * along * 0.9;
          vy[i] += ux * w * along * 0.9;
        }
      }
      const px = x[i] - cx;
      const py = y[i] - cy;
      const dist = Math.hypot(px, py);
      if (dist > R - rb) {
        const nx2 = px / dist;
        const ny2 = py / dist;
        const a = Math.atan2(py, px);
        const allowed = Math.min(maxOut, (maxOut * (t - doorsFrom)) / (doorsTo - doorsFrom));
        if (door >= 0 && outs < allowed && ballEntry[i] !== winner) {
          const diff = Math.atan2(Math.sin(a - doors[door]), Math.cos(a - doors[door]));
          if (Math.abs(diff) < 0.14) {
            out[i] = t;
            outDoor[i] = door;
            outs++;
            continue;
          }
        }
        x[i] = cx + nx2 * (R - rb);
        y[i] = cy + ny2 * (R - rb);
        const vn = vx[i] * nx2 + vy[i] * ny2;
        if (vn > 0) {
          vx[i] -= 1.7 * vn * nx2;
          vy[i] -= 1.7 * vn * ny2;
        }
        const vt = -vx[i] * ny2 + vy[i] * nx2;
        const drag = (w * R * 0.8 - vt) * 0.08;
        vx[i] += -ny2 * drag;
        vy[i] += nx2 * drag;
      }
    }
  }

  function advance(t) {
    const want = Math.floor(t / (dt * 1000));
    for (; steps < want; steps++) {
      const st = steps * dt * 1000;
      if (pulled < 0 && st >= pullAt) {
        pulled = ballEntry.indexOf(winner);
        if (pulled < 0 || out[pulled] >= 0) {
          const left = [];
          for (let i = 0; i < n; i++) if (out[i] < 0) left.push(i);
          pulled = left.length > 0 ? left[rng.below(left.length)] : 0;
          ballEntry[pulled] = winner;
          out[pulled] = -1;
        }
        pullFrom = [x[pulled], y[pulled]];
        sound.lever();
      }
      step(st);
    }
  }

  const binY = cy + R + 40;
  const bins = [cx - R - 200, cx + R + 200];
  return {
    length: len - 100,
    draw(t) {
      advance(t);
      background(ctx, W, H);
      // bins and chutes
      for (const [side, bx] of bins.entries()) {
        ctx.strokeStyle = VIOLET;
        ctx.lineWidth = 6;
        for (const dIdx of side === 0 ? [0, 1] : [2, 3]) {
          const a = doors[dIdx];
          ctx.beginPath();
          ctx.moveTo(cx + Math.cos(a) * (R + 8), cy + Math.sin(a) * (R + 8));
          ctx.lineTo(bx, binY - 20);
          ctx.stroke();
        }
        panel(ctx, bx - 120, binY - 10, 240, H - binY, 20);
        label(ctx, 'УТИЛЬ', bx, binY + 24, { font: '800 24px Unbounded', color: '#b9a8ff' });
      }
      // the drum
      ctx.beginPath();
      ctx.arc(cx, cy, R + 10, 0, TAU);
      ctx.fillStyle = 'rgba(16, 24, 66, 0.85)';
      ctx.fill();
      ctx.lineWidth = 12;
      ctx.strokeStyle = '#b9a8ff';
      ctx.stroke();
      const door = openDoor(t);
      doors.forEach((a, i) => {
        ctx.beginPath();
        ctx.arc(cx, cy, R + 10, a - 0.14, a + 0.14);
        ctx.strokeStyle = i === door ? '#0b0f28' : VIOLET;
        ctx.lineWidth = 14;
        ctx.stroke();
      });
      ctx.beginPath();
      ctx.arc(cx, cy, R + 10, Math.PI / 2 - 0.12, Math.PI / 2 + 0.12);
      ctx.strokeStyle = GOLD;
      ctx.lineWidth = 16;
      ctx.stroke();
      ctx.strokeStyle = 'rgba(185, 168, 255, 0.5)';
      ctx.lineWidth = 6;
      for (let k = 0; k < 6; k++) {
        const a = angle + (k * TAU) / 6;
        ctx.beginPath();
        ctx.moveTo(cx + Math.cos(a) * R * 0.3, cy + Math.sin(a) * R * 0.3);
        ctx.lineTo(cx + Math.cos(a) * R, cy + Math.sin(a) * R);
        ctx.stroke();
      }
      const lettered = rb >= 12;
      let inside = 0;
      const scrap = [0, 0];
      for (let i = 0; i < n; i++) {
        if (i === pulled) continue;
        if (out[i] >= 0) {
          const side = outDoor[i] < 2 ? 0 : 1;
          const f = clamp((t - out[i]) / 600, 0, 1);
          const a = doors[outDoor[i]];
          if (f < 1) {
            ctx.fillStyle = `hsl(${hueOf(ballEntry[i])} 70% 55%)`;
            ctx.beginPath();
            ctx.arc(lerp(cx + Math.cos(a) * (R + 8), bins[side], f), lerp(cy + Math.sin(a) * (R + 8), binY, f), rb, 0, TAU);
            ctx.fill();
          } else scrap[side]++;
          continue;
        }
        inside++;
        if (lettered) avatar(ctx, ballEntry[i], x[i], y[i], rb);
      }
      if (!lettered) {
        let bucket = -1;
        for (const i of order) {
          if (i === pulled || out[i] >= 0) continue;
          const b = bucketOf(ballEntry[i]);
          if (b !== bucket) {
            if (bucket >= 0) ctx.fill();
            bucket = b;
            ctx.fillStyle = BUCKETS[b];
            ctx.beginPath();
          }
          ctx.moveTo(x[i] + rb, y[i]);
          ctx.arc(x[i], y[i], rb, 0, TAU);
        }
        if (bucket >= 0) ctx.fill();
      }
      for (const [side, count] of scrap.entries()) {
        const fill = Math.min(1, count / Math.max(1, maxOut / 2)) * (H - binY - 60);
        ctx.fillStyle = 'rgba(124, 77, 255, 0.6)';
        ctx.fillRect(bins[side] - 100, H - 12 - fill, 200, fill);
      }
      if (pulled >= 0) {
        const since = t - pullAt;
        const door = [cx, cy + R];
        let px;
        let py;
        let r = rb;
        if (since < 700) {
          const f = easeInOut(since / 700);
          px = lerp(pullFrom[0], door[0], f);
          py = lerp(pullFrom[1], door[1], f);
        } else if (since < 1100) {
          px = door[0];
          py = door[1] + ((since - 700) / 400) * 60;
        } else {
          const f = easeInOut((since - 1100) / 1500);
          px = cx;
          py = lerp(door[1] + 60, cy, f);
          r = lerp(rb, 110, f);
        }
        avatar(ctx, ballEntry[pulled], px, py, r);
        ctx.lineWidth = 5;
        ctx.strokeStyle = GOLD;
        ctx.stroke();
        if (since > 1900) nameLabel(ctx, ballEntry[pulled].name, cx, cy + 150, { font: '800 40px Unbounded', color: GOLD, max: 1000 });
      }
      pill(ctx, `В барабане: ${ruCount(inside)}`, 40, 44);
    },
    landed: () => ballEntry[pulled]?.id ?? '',
  };
}
