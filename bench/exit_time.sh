#!/usr/bin/env bash
# The time the program takes to end: from Quit (the tray's, and SIGTERM every other run) to the end
# of its process, per row:
#   today      everything it talks to hangs: a bridge client looping tts_pause and run_rule, the
#              games catalogue and the speech waiting on a maker's service that never answers, a
#              song downloading at a crawl, a Twitch follower look-up that never answers, a key held
#   donations  the donation feed silent in its TLS handshake (the ClientHello read, never answered)
#   irc        Twitch chat silent in its TLS handshake
#   eventsub   EventSub silent in its TLS handshake
#   update     an update's installer downloading at a crawl, the rest let through at Quit
#   patch      a redemption's fulfilment PATCH that Twitch never answers
# Each run is a fresh start in a home of its own, on a private X server with a session bus. Prints
# min/median/max in seconds per row; the goal is a median under 2 s and no run over 5 s.
#
#   bench/exit_time.sh [build folder] [runs] [row...]
set -euo pipefail
build=${1:-build/release}
runs=${2:-10}
shift $(($# > 2 ? 2 : $#))
cd "$(dirname "$0")/.."
program="$build/src/app/zav-tiller"
peer="$build/src/app/zt_x_peer"
twitch="$build/tests/fakes/zt_fake_twitch_server"
for f in "$program" "$peer" "$twitch"; do
  [ -x "$f" ] || { echo "exit_time: no $f (make bench builds it)" >&2; exit 1; }
done
ZT_FAKE_TWITCH="$(realpath "$twitch")" bash scripts/own-display.sh \
  dbus-run-session -- /usr/bin/python3 src/app/quit_test.py bench "$runs" "$(realpath "$program")" \
  "$(realpath "$peer")" "$@"
