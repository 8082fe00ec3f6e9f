// The slow sparks drifting up behind the page. Each particle's size, place, speed and drift come
// from a fixed hash of its number, so the sky looks the same on every start.
//
// They fly for a few seconds when the page first shows and when the streamer comes back to the
// focused window after a long while away from it; otherwise they stand where they are. Every step of
// flight is painted by the web process in software over much of the window, so a flight on every
// pointer move would cost half a core while the streamer works in the window: a touch never starts
// one, and the page moves them itself eight times a second rather than asking for sixty frames.
import { byId, el } from './dom.js';

const COUNT = 24;
export const STILL_AFTER_MS = 5000;
// Untouched for this long, the window greets the streamer's return with a flight.
export const AWAY_MS = 120000;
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
  let flownOnce = false;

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
  const fly = () => {
    const now = performance.now();
    stillAt = now + STILL_AFTER_MS;
    if (ticker !== null || !mayFly()) return;
    root.classList.add('is-stirred');
    flownOnce = true;
    lastStep = now;
    ticker = setInterval(step, STEP_MS);
  };
  // The last input or focus seen; a focus lost counts as the streamer's last touch too.
  let lastTouch = performance.now();
  const touch = () => {
    const now = performance.now();
    const away = now - lastTouch >= AWAY_MS;
    lastTouch = now;
    // A page that first showed without the focus flies when it first takes it.
    if (away || !flownOnce) fly();
  };
  for (const type of INPUTS) window.addEventListener(type, touch, { capture: true, passive: true });
  window.addEventListener('focus', touch);
  window.addEventListener('blur', () => (lastTouch = performance.now()));
  draw();
  fly();
}
