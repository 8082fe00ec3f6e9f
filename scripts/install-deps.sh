#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then the npm packages of the page
# tests and the page fonts.
# Idempotent: when everything is already there it only checks and returns within seconds.
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang
  # libraries of the stack
  libfmt-dev libcurl4-openssl-dev libssl-dev libsodium-dev libicu-dev libre2-dev libc-ares-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libsdl2-dev libddcutil-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-gtk3-dev
  libx11-dev libxtst-dev libxi-dev libxrandr-dev libxext-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  stress-ng xvfb xauth openbox xdotool x11-utils time procps dbus-daemon libglib2.0-bin python3 python3-gi python3-websockets python3-aiohttp minisign chromium
  ffmpeg pulseaudio pulseaudio-utils curl nginx bc xcompmgr x11-xserver-utils gstreamer1.0-libav
)

# Node.js may come from elsewhere than Debian (its npm then conflicts with Debian's): only ask apt
# for it when the commands are missing.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page tests: install the locked npm packages once per lock file.
if [ -f package-lock.json ]; then
  stamp=node_modules/.lock-stamp
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" > "$stamp"
  fi
  # The page fonts come out of the npm font packages; the build embeds them from ui/main/fonts/.
  bash scripts/copy-fonts.sh
fi
