// The window's own buttons and the page's reactions to the window: focus, visibility, the mouse's
// back and forward buttons.
import { appWindow, onBeforeClose } from '../lib/ipc.js';
import { byId } from './dom.js';
import { flush } from './settings.js';

export function startWindow() {
  const root = document.documentElement;
  byId('w-min')?.addEventListener('click', () => appWindow.minimize());
  byId('w-max')?.addEventListener('click', () => appWindow.toggleMaximize());
  byId('w-close')?.addEventListener('click', async () => {
    await flush();
    appWindow.close();
  });
  // The host asks before it destroys the window for any other reason (the window manager's close,
  // quitting from the tray): the last edit must still reach the disk.
  onBeforeClose(flush);

  // Back and forward would leave the built-in page.
  for (const type of ['mousedown', 'mouseup', 'auxclick']) {
    window.addEventListener(type, (event) => {
      if (event.button === 3 || event.button === 4) event.preventDefault();
    });
  }

  const away = () => root.classList.toggle('is-away', !document.hasFocus());
  window.addEventListener('focus', away);
  window.addEventListener('blur', away);
  away();
  const hidden = () => root.classList.toggle('is-hidden', document.hidden);
  document.addEventListener('visibilitychange', hidden);
  hidden();
}
