// The page's sounds, all synthesised; none at all when the browser storage says "roulette-muted".
let muted = false;
try {
  muted = localStorage.getItem('roulette-muted') === '1';
} catch {
  muted = false;
}

let context = null;
let lastTick = -1e9;

function audio() {
  if (muted) return null;
  try {
    context ??= new AudioContext();
  } catch {
    muted = true;
    return null;
  }
  return context;
}

function tone(ac, type, freq, at, length, gain, endFreq) {
  const osc = ac.createOscillator();
  const amp = ac.createGain();
  osc.type = type;
  osc.frequency.setValueAtTime(freq, at);
  if (endFreq) osc.frequency.exponentialRampToValueAtTime(endFreq, at + length);
  amp.gain.setValueAtTime(gain, at);
  amp.gain.exponentialRampToValueAtTime(0.0001, at + length);
  osc.connect(amp).connect(ac.destination);
  osc.start(at);
  osc.stop(at + length + 0.02);
}

function noise(ac, at, length, gain) {
  const frames = Math.max(1, Math.floor(ac.sampleRate * length));
  const buffer = ac.createBuffer(1, frames, ac.sampleRate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < frames; i++) data[i] = (Math.random() * 2 - 1) * (1 - i / frames);
  const source = ac.createBufferSource();
  const amp = ac.createGain();
  source.buffer = buffer;
  amp.gain.value = gain;
  source.connect(amp).connect(ac.destination);
  source.start(at);
}

export const sound = {
  tick(channel = 0) {
    const now = performance.now();
    if (now - lastTick < 28) return;
    lastTick = now;
    const ac = audio();
    if (!ac) return;
    tone(ac, 'square', 1500 + 220 * channel + Math.random() * 80, ac.currentTime, 0.025, 0.05);
  },
  stop() {
    const ac = audio();
    if (!ac) return;
    noise(ac, ac.currentTime, 0.12, 0.15);
    tone(ac, 'triangle', 420, ac.currentTime, 0.3, 0.2, 140);
  },
  beep(high = false) {
    const ac = audio();
    if (!ac) return;
    tone(ac, 'sine', high ? 1320 : 660, ac.currentTime, high ? 0.45 : 0.18, 0.2);
  },
  lever() {
    const ac = audio();
    if (!ac) return;
    noise(ac, ac.currentTime, 0.25, 0.12);
    tone(ac, 'sawtooth', 110, ac.currentTime, 0.4, 0.12, 70);
  },
  jackpot() {
    const ac = audio();
    if (!ac) return;
    const t = ac.currentTime;
    [523, 659, 784, 1047, 784, 1047, 1319].forEach((f, i) => tone(ac, 'square', f, t + i * 0.09, 0.12, 0.07));
    tone(ac, 'triangle', 1568, t + 7 * 0.09, 0.6, 0.15);
    for (let i = 0; i < 16; i++) tone(ac, 'sine', 2400 + Math.random() * 2400, t + 0.7 + i * 0.05, 0.05, 0.04);
  },
};
