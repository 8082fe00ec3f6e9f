// The overlay's page: a veil over the whole screen for "dim", and pictures and videos placed over a
// monitor for "media". Each item leaves by itself after its show time (or at the end of a video)
// and is then reported with "media-done"; "media-clear" takes every item away unreported.
//
// After every change the page tells the back end what it shows ("overlay-layout"): the veil, the
// boxes and the rectangles of the items on screen, which a screen without compositing keeps as the
// only visible parts of the window.

const MAX_SHOW_MS = 300000;
const FADE_OUT_MS = 320;

// pos code -> [horizontal justification, vertical alignment]
export const ALIGN = {
  tl: ['flex-start', 'flex-start'],
  tc: ['center', 'flex-start'],
  tr: ['flex-end', 'flex-start'],
  ml: ['flex-start', 'center'],
  c: ['center', 'center'],
  mr: ['flex-end', 'center'],
  bl: ['flex-start', 'flex-end'],
  bc: ['center', 'flex-end'],
  br: ['flex-end', 'flex-end'],
};

export function alignmentOf(pos) {
  return Object.prototype.hasOwnProperty.call(ALIGN, pos) ? ALIGN[pos] : ALIGN.c;
}

export function showTimeMs(video, seconds) {
  const s = Number(seconds);
  if (video && !(s > 0)) return MAX_SHOW_MS;
  return Math.min(MAX_SHOW_MS, Math.max(0, s * 1000) || 0);
}

export function startOverlay({ listen, emit, mediaUrl, doc = document, win = window }) {
  const veil = doc.getElementById('veil');
  const items = new Map();

  const rectOf = (node) => [node.offsetLeft, node.offsetTop, node.offsetWidth, node.offsetHeight];
  const layout = () => {
    const shown = [...items.values()].filter((item) => item.started);
    emit('overlay-layout', {
      veil: { opacity: Number(veil.style.opacity || 0), transition: veil.style.transition },
      boxes: [...doc.querySelectorAll('.box')].map(rectOf),
      shapes: shown.map((item) => {
        const [bx, by] = rectOf(item.box);
        const [x, y, w, h] = rectOf(item.element);
        return [bx + x, by + y, w, h];
      }),
      items: shown.map((item) => item.id),
    });
  };

  const end = (id, report) => {
    const item = items.get(id);
    if (!item) return;
    items.delete(id);
    clearTimeout(item.timer);
    const el = item.element;
    el.style.transition = 'opacity 0.3s ease, transform 0.3s ease';
    el.style.opacity = '0';
    el.style.transform = 'scale(0.97)';
    setTimeout(() => {
      if (el.tagName === 'VIDEO') {
        el.removeAttribute('src');
        el.load();
      }
      item.box.remove();
      layout();
      if (report) emit('media-done', String(id));
    }, FADE_OUT_MS);
  };

  const start = (id) => {
    const item = items.get(id);
    if (!item || item.started) return;
    item.started = true;
    const el = item.element;
    el.style.transition = 'opacity 0.25s ease, transform 0.25s cubic-bezier(.2, .9, .3, 1.2)';
    el.style.opacity = '1';
    el.style.transform = 'none';
    item.timer = setTimeout(() => end(id, true), item.showMs);
    layout();
  };

  const show = (m) => {
    const id = String(m.id);
    if (items.has(id)) return;
    const ratio = win.devicePixelRatio || 1;
    const [x, y, width, height] = (Array.isArray(m.rect) ? m.rect : [0, 0, 0, 0]).map((v) => Number(v) / ratio);
    const [justify, align] = alignmentOf(m.pos);
    const box = doc.createElement('div');
    box.className = 'box';
    Object.assign(box.style, {
      position: 'fixed',
      left: `${x}px`,
      top: `${y}px`,
      width: `${width}px`,
      height: `${height}px`,
      display: 'flex',
      justifyContent: justify,
      alignItems: align,
      padding: '2.5vmin',
      boxSizing: 'border-box',
      pointerEvents: 'none',
    });
    const video = m.video === true;
    const el = doc.createElement(video ? 'video' : 'img');
    Object.assign(el.style, {
      width: `${Number(m.size) || 0}%`,
      height: 'auto',
      maxHeight: '100%',
      objectFit: 'contain',
      opacity: '0',
      transform: 'scale(0.94)',
    });
    box.append(el);
    doc.body.append(box);
    const item = { id, box, element: el, timer: 0, started: false, showMs: showTimeMs(video, m.seconds) };
    items.set(id, item);
    const fail = () => end(id, true);
    el.addEventListener('error', fail);
    const url = mediaUrl(String(m.path ?? ''));
    if (!video) {
      el.addEventListener('load', () => start(id));
      el.src = url;
      return;
    }
    const volume = Math.min(100, Math.max(0, Number(m.volume) || 0));
    el.playsInline = true;
    el.volume = volume / 100;
    el.muted = volume === 0;
    el.loop = Number(m.seconds) > 0;
    el.addEventListener('playing', () => start(id));
    el.addEventListener('ended', () => end(id, true));
    el.src = url;
    el.play()
      .catch(() => {
        if (!items.has(id)) return undefined;
        el.muted = true;
        return el.play();
      })
      .catch(() => end(id, true));
  };

  listen('dim', (d) => {
    const level = Number(d?.level) || 0;
    veil.style.transition = `opacity ${Number(d?.fade) || 0}ms ease`;
    if (level > 0) veil.style.background = String(d?.color ?? '#000');
    veil.style.opacity = String(level / 100);
    layout();
  });
  listen('media', (m) => {
    if (m && typeof m === 'object') show(m);
  });
  listen('media-clear', () => {
    for (const id of [...items.keys()]) end(id, false);
  });
  emit('overlay-ready', null);
  return { items };
}
