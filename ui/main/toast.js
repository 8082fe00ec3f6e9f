// The one toast of the page: the newest message wins, and it goes 3200 ms after the last one.
import { byId } from './dom.js';

const SHOW_MS = 3200;
let timer = null;

export function toast(text, bad = false) {
  const node = byId('toast');
  if (!node) return;
  node.textContent = String(text ?? '');
  node.classList.toggle('is-bad', Boolean(bad));
  node.hidden = false;
  // Restart the entrance so a second toast is noticed even while the first still shows.
  node.classList.remove('is-on');
  void node.offsetWidth;
  node.classList.add('is-on');
  clearTimeout(timer);
  timer = setTimeout(() => {
    node.classList.remove('is-on');
    node.hidden = true;
  }, SHOW_MS);
}
