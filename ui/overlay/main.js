// The overlay window's page: its items load from the media folder through tiller://media.
import { emit, listen } from '../lib/ipc.js';
import { startOverlay } from './overlay.js';

startOverlay({ listen, emit, mediaUrl: (path) => 'tiller://media/' + encodeURIComponent(path) });
