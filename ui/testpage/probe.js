// Drives the command channel from inside a real page and reports every outcome back through it, so
// the back-end test sees what the page saw.
import { emit, invoke, invokeRaw, listen, onBeforeClose } from '../lib/ipc.js';

const report = (step, data) => invoke('report', { step, ...data });
const outcome = (promise) =>
  promise.then((value) => ({ ok: value }), (error) => ({ err: typeof error === 'string' ? error : `non-text ${error}` }));

// Media reach pages as pictures and videos (the policy lets no script read them).
function loadImage(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => resolve('error');
    img.src = url;
  });
}

async function fetchText(url) {
  try {
    const response = await fetch(url);
    return { status: response.status, text: await response.text() };
  } catch (error) {
    return { status: 0, text: String(error) };
  }
}

async function main() {
  const scenario = new URLSearchParams(location.search).get('scenario') ?? 'channel';
  if (scenario === 'pointer') {
    // Counts the pointer moves the page is given and says, when asked, how many and the last place.
    const seen = { moves: 0, x: -1, y: -1 };
    document.addEventListener('mousemove', (event) => {
      seen.moves += 1;
      seen.x = event.clientX;
      seen.y = event.clientY;
    });
    listen('tell', (payload) => report(`moves-${payload.round}`, { ...seen }));
    await report('ready', {});
    return;
  }
  if (scenario === 'storm') {
    // Calls all at once, none awaited, as a page that starts asks for its theme and language:
    // the back end answers some at once and holds the slow ones back, pushing events meanwhile.
    // The page may be replaced before any of it is back.
    listen('push', () => {});
    const calls = [];
    for (let i = 0; i < 40; i += 1) {
      calls.push(
        invoke('theme_state').then((v) => v.theme === 'dark'),
        invoke('lang_state').then((v) => v.lang === 'uk'),
        invoke('slow', { i }).then((v) => v === i),
      );
      emit('noise', { i });
    }
    await report('storm', {});
    const settled = await Promise.allSettled(calls);
    const wrong = settled.filter((s) => s.value !== true).map((s) => String(s.reason ?? s.value));
    await report('settled', { right: settled.length - wrong.length, of: settled.length, wrong });
    return;
  }
  if (scenario === 'flush') {
    onBeforeClose(async () => {
      await report('flushing', {});
    });
    await report('ready', {});
    return;
  }

  await report('echo', await outcome(invoke('echo', { text: 'héllo', n: 5 })));
  await report('error', await outcome(invoke('fails', {})));
  await report('unknown', await outcome(invoke('Kill', {})));

  let inlineRan = false;
  try {
    inlineRan = eval('true');
  } catch {
    inlineRan = false;
  }
  await report('csp', { eval: inlineRan });
  // A module runs after the style sheets before it have loaded, or been refused.
  await report('style', { color: getComputedStyle(document.getElementById('bar')).color });

  const bytes = new Uint8Array([0, 1, 2, 255, 10]);
  await report('raw', await outcome(invokeRaw('media_save', bytes, { 'x-ext': 'png' })));

  await report('media', {
    inside: await loadImage('tiller://media/dot.png'),
    spaced: await loadImage('tiller://media/two%20words.png'),
    escaped: await loadImage('tiller://media/..%2Foutside.png'),
    linked: await loadImage('tiller://media/link.png'),
    asset_case: await fetchText('tiller://app/TESTPAGE/index.html'),
  });

  const unlisten = listen('ping', (payload) => {
    unlisten();
    report('event', { payload });
  });
  listen('ping', () => report('second-listener', {}));
  await invoke('want_event', {});
}

main().catch((error) => invoke('report', { step: 'crash', error: String(error) }));
