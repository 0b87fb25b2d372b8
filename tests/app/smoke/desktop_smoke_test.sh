#!/usr/bin/env bash
# Runs the real Velanti-P2P under a virtual X display, finds its window by its title, takes a
# screenshot and checks that the window is 1366 x 720 and the picture is not blank.
#   desktop_smoke_test.sh <path to Velanti-P2P> <work dir>
set -euo pipefail
program=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
cd "$work"

display=":$(( (RANDOM % 400) + 100 ))"
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >xvfb.log 2>&1 &
xvfb=$!
pids=("$xvfb")
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
export DISPLAY=$display

start=$(date +%s%N)
QT_QPA_PLATFORM=xcb "$program" >program.log 2>&1 &
pids+=($!)

window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Velanti-P2P v1\.1\.[0-9]+\.[0-9]{4}$' 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    sleep 0.1
done
if [[ -z "$window" ]]; then
    echo "no window titled 'Velanti-P2P v1.1.Y.MMDD' appeared"; cat program.log; exit 1
fi
echo "window $window after $(( ($(date +%s%N) - start) / 1000000 )) ms: $(xdotool getwindowname "$window")"
sleep 1 # let it paint
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "geometry ${WIDTH}x${HEIGHT} at $X,$Y"
[[ $WIDTH -eq 1366 && $HEIGHT -eq 720 ]] || { echo "unexpected size"; exit 1; }

import -window "$window" shot.png
# A blank picture has no spread of grey levels; the window has text, frames and black panes.
spread=$(convert shot.png -colorspace Gray -format '%[fx:standard_deviation]' info:)
colours=$(convert shot.png -format '%k' info:)
echo "screenshot: $colours colours, grey spread $spread"
awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || { echo "the screenshot is blank"; exit 1; }
[[ $colours -gt 16 ]] || { echo "too few colours: the window did not paint"; exit 1; }
ls ./*.dmp >/dev/null 2>&1 && { echo "a crash dump was written"; exit 1; }
echo "ok"
