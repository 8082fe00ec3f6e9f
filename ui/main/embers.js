// The slow sparks drifting up behind the page. Each particle's size, place, speed and drift come
// from a fixed hash of its number, so the sky looks the same on every start.
import { byId, el } from './dom.js';

const COUNT = 70;

const fraction = (x) => x - Math.floor(x);
const hash = (i, k) => fraction(Math.sin(i * 127.1 + k * 311.7) * 43758.5453);

export function startEmbers() {
  const sky = byId('embers');
  if (!sky) return;
  for (let i = 0; i < COUNT; i++) {
    const ember = el('span', { class: `ember ember--${i % 3}` });
    ember.style.setProperty('--size', `${2 + 3 * hash(i, 1)}px`);
    ember.style.setProperty('--left', `${100 * hash(i, 2)}%`);
    ember.style.setProperty('--duration', `${10 + 12 * hash(i, 3)}s`);
    ember.style.setProperty('--delay', `${-22 * hash(i, 4)}s`);
    ember.style.setProperty('--drift', `${(hash(i, 5) - 0.5) * 160}px`);
    sky.append(ember);
  }
}
