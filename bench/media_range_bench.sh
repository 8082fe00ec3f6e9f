#!/usr/bin/env bash
# The page server's media answers against Debian's nginx on loopback, in one run: a 100 MiB track
# fetched whole and in 1 MiB ranges by curl from each. Prints each throughput and the ratio of ours
# to nginx's (the aim is at least 0.8).
#
#   bench/media_range_bench.sh [build folder] [rounds]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-3}
cd "$(dirname "$0")/.."
peer="$build/src/music/zt_music_server_peer"
[ -x "$peer" ] || { echo "media_range_bench: no $peer" >&2; exit 1; }
command -v nginx >/dev/null || { echo "media_range_bench: nginx is missing (make deps)" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  [ -n "${nginx_pid:-}" ] && kill "$nginx_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/media" "$work/nginx"
chmod 755 "$work" "$work/media"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/media/1.webm"
chmod 644 "$work/media/1.webm"
size=$(stat -c %s "$work/media/1.webm")

# Ours: the peer serves media/<n>.* as item n.
coproc PEER { "$peer" "$work"; }
exec 3>&"${PEER[1]}"
read -r port <&"${PEER[0]}"
ours="http://127.0.0.1:$port/media/1?k=pk"

# nginx with a minimal configuration of its own on a free port.
nport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  types { video/webm webm; }
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nport; root $work/media; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/1.webm" && break; sleep 0.05; done
theirs="http://127.0.0.1:$nport/1.webm"

# Seconds for one whole fetch, and for the file in 1 MiB ranges.
whole() { curl -s -o /dev/null -w '%{time_total}\n' "$1"; }
ranges() {
  local url=$1 start=0 step=$((1024 * 1024)) t0 t1
  t0=$(date +%s.%N)
  while [ $start -lt "$size" ]; do
    curl -s -o /dev/null -r "$start-$((start + step - 1))" "$url"
    start=$((start + step))
  done
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
best() { sort -n | head -1; }
mbps() { echo "scale=1; $size / 1048576 / $1" | bc; }

ours_whole=$(for _ in $(seq "$rounds"); do whole "$ours"; done | best)
theirs_whole=$(for _ in $(seq "$rounds"); do whole "$theirs"; done | best)
ours_ranges=$(for _ in $(seq "$rounds"); do ranges "$ours"; done | best)
theirs_ranges=$(for _ in $(seq "$rounds"); do ranges "$theirs"; done | best)

echo "whole:  ours $(mbps "$ours_whole") MiB/s, nginx $(mbps "$theirs_whole") MiB/s, ratio $(echo "scale=2; $theirs_whole / $ours_whole" | bc)"
echo "ranges: ours $(mbps "$ours_ranges") MiB/s, nginx $(mbps "$theirs_ranges") MiB/s, ratio $(echo "scale=2; $theirs_ranges / $ours_ranges" | bc)"
