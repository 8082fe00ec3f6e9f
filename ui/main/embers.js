// The slow sparks drifting up behind the page. Each particle's size, place, speed and drift come
// from a fixed hash of its number, so the sky looks the same on every start.
//
// They fly only for a few seconds after the streamer last touched the window (and after the page
// shows); then they stand where they are. Every frame of flight is painted by the web process, and a
// window left focused beside the game must cost next to nothing.
import { byId, el } from './dom.js';

const COUNT = 24;
export const STILL_AFTER_MS = 5000;
const INPUTS = ['pointerdown', 'pointermove', 'keydown', 'wheel'];

const fraction = (x) => x - Math.floor(x);
const hash = (i, k) => fraction(Math.sin(i * 127.1 + k * 311.7) * 43758.5453);

export function startEmbers() {
  const sky = byId('embers');
  if (!sky) return;
  for (let i = 0; i < COUNT; i++) {
    const ember = el('span', { class: `ember ember--${i % 3}` });
    ember.style.setProperty('--size', `${3 + 4 * hash(i, 1)}px`);
    ember.style.setProperty('--left', `${100 * hash(i, 2)}%`);
    ember.style.setProperty('--duration', `${10 + 12 * hash(i, 3)}s`);
    ember.style.setProperty('--delay', `${-22 * hash(i, 4)}s`);
    ember.style.setProperty('--drift', `${(hash(i, 5) - 0.5) * 160}px`);
    sky.append(ember);
  }
  const root = document.documentElement;
  let timer = null;
  let last = 0;
  const stir = () => {
    // A moving pointer sends many events a second: one timer restart per 250 ms is enough.
    const now = performance.now();
    if (timer !== null && now - last < 250) return;
    last = now;
    root.classList.add('is-stirred');
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      root.classList.remove('is-stirred');
    }, STILL_AFTER_MS);
  };
  for (const type of INPUTS) window.addEventListener(type, stir, { capture: true, passive: true });
  stir();
}
