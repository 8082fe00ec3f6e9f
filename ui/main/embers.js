// The slow sparks drifting up behind the page. Each particle's size, place, speed and drift come
// from a fixed hash of its number, so the sky looks the same on every start.
//
// They fly only for a few seconds after the streamer last touched the focused window (and after the
// page shows); then they stand where they are. Every step of flight is drawn by the web process over
// the whole window, and a window left beside the game must cost next to nothing, so the page moves
// them itself eight times a second rather than asking for sixty frames a second.
import { byId, el } from './dom.js';

const COUNT = 24;
export const STILL_AFTER_MS = 5000;
const STEP_MS = 125;
const INPUTS = ['pointerdown', 'pointermove', 'keydown', 'wheel'];

const fraction = (x) => x - Math.floor(x);
const hash = (i, k) => fraction(Math.sin(i * 127.1 + k * 311.7) * 43758.5453);

// How bright a spark is along its rise (0 at the bottom, 1 at the top), as a share of the theme's.
function glow(p) {
  if (p < 0.12) return p / 0.12;
  if (p < 0.75) return 1 - (0.4 * (p - 0.12)) / 0.63;
  return (0.6 * (1 - p)) / 0.25;
}

export function startEmbers() {
  const sky = byId('embers');
  if (!sky) return;
  const sparks = [];
  for (let i = 0; i < COUNT; i++) {
    const ember = el('span', { class: `ember ember--${i % 3}` });
    ember.style.setProperty('--size', `${3 + 4 * hash(i, 1)}px`);
    ember.style.setProperty('--left', `${100 * hash(i, 2)}%`);
    sparks.push({ ember, duration: 10 + 12 * hash(i, 3), start: 22 * hash(i, 4), drift: (hash(i, 5) - 0.5) * 160 });
    sky.append(ember);
  }
  const root = document.documentElement;
  const calm = window.matchMedia('(prefers-reduced-motion: reduce)');
  const mayFly = () => document.hasFocus() && !document.hidden && !calm.matches;
  let flown = 0; // seconds of flight so far: the sky stands still between flights
  let ticker = null;
  let lastStep = 0;
  let stillAt = 0;

  const draw = () => {
    // The theme sets how bright they glow; a theme changed in flight is followed at the next step.
    const peak = Number(getComputedStyle(sky).getPropertyValue('--ember-opacity')) || 0.5;
    const rise = window.innerHeight * 1.08;
    for (const spark of sparks) {
      const p = fraction((flown + spark.start) / spark.duration);
      spark.ember.style.transform = `translate(${(spark.drift * p).toFixed(1)}px, ${(-rise * p).toFixed(1)}px)`;
      spark.ember.style.opacity = (peak * glow(p)).toFixed(3);
    }
  };
  const land = () => {
    clearInterval(ticker);
    ticker = null;
    root.classList.remove('is-stirred');
  };
  const step = () => {
    const now = performance.now();
    if (!mayFly()) return land();
    flown += (now - lastStep) / 1000;
    lastStep = now;
    draw();
    if (now >= stillAt) land();
  };
  let lastStir = 0;
  const stir = () => {
    // A moving pointer sends many events a second: one restart of the count per 250 ms is enough.
    const now = performance.now();
    if (ticker !== null && now - lastStir < 250) return;
    lastStir = now;
    stillAt = now + STILL_AFTER_MS;
    if (ticker !== null || !mayFly()) return;
    root.classList.add('is-stirred');
    lastStep = now;
    ticker = setInterval(step, STEP_MS);
  };
  for (const type of INPUTS) window.addEventListener(type, stir, { capture: true, passive: true });
  window.addEventListener('focus', stir);
  draw();
  stir();
}
