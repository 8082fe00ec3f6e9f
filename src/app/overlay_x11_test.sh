#!/usr/bin/env bash
# Runs the overlay's X11 test on a display of its own (3200x1080, which the test splits into two
# monitors: 1280x1024 on the left, the primary 1920x1080 on its right), with openbox, and with a
# compositing manager when the second argument is "composited". The test media are made here: a PNG by Python, a 2 s webm and a 2 s mp4
# with sound by ffmpeg, and a damaged video.
set -euo pipefail
test_binary=$1
mode=$2
work=$(mktemp -d /tmp/zt-overlay-x11-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself: two of these tests may start at the same moment.
Xvfb -displayfd 3 -screen 0 3200x1080x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(head -n1 "$work/display")"
export DISPLAY=$display
openbox >/dev/null 2>&1 &
pids+=($!)
if [ "$mode" = composited ]; then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
fi

media=$work/media
mkdir -p "$media"
python3 - "$media/dot.png" <<'PY'
import struct, sys, zlib
w, h = 64, 48
raw = b''.join(b'\x00' + b'\xff\x20\x20' * w for _ in range(h))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
PY
ffmpeg -loglevel error -f lavfi -i color=c=blue:s=160x120:d=2 -c:v libvpx -b:v 200k -y "$media/clip.webm"
ffmpeg -loglevel error -f lavfi -i color=c=green:s=160x120:d=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -y "$media/sound.mp4"
head -c 4000 /dev/urandom > "$media/damaged.mp4"
echo outside > "$work/outside.png"

# No accessibility bridge: the test has no screen reader, and its bus client would outlive the test.
export ZT_OVERLAY_MEDIA=$media ZT_OVERLAY_MODE=$mode NO_AT_BRIDGE=1
# A session bus of its own, as the program has one.
dbus-run-session -- "$test_binary"
