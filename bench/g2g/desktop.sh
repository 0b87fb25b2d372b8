#!/usr/bin/env bash
# One glass-to-glass run into the desktop program: on a platform of its own, Velanti-P2P on a
# private X display logs in (接入) and velanti-device calls it with the time-code pattern; the
# program answers and writes "<code> <drawn>" for every picture its remote pane paints.
#   desktop.sh BUILD_DIR WORK_DIR FRAMES      → WORK_DIR/desktop.codes
set -euo pipefail
bin=$1 work=$2 frames=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
sent_log=desktop.sent
rm -f "$work/$sent_log"

start_platform

# The program sends a stream of its own in every call: a short still clip, looped.
gst-launch-1.0 -q videotestsrc num-buffers=150 pattern=black ! \
    video/x-raw,width=320,height=180,framerate=30/1 ! \
    x264enc tune=zerolatency speed-preset=ultrafast key-int-max=60 bitrate=100 ! \
    video/x-h264,profile=constrained-baseline ! h264parse ! mp4mux ! filesink location="$work/clip.mp4"
start_display
mkdir -p "$work/desktop"
desktop_id=92092eea-be8d-4ec4-8ac5-000000000001
cat >"$work/desktop/Velanti-P2P.xml" <<XML
<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<XmlConfig>
    <ServerIP>127.0.0.1</ServerIP>
    <ServerPort>$platform_port</ServerPort>
    <SSL>0</SSL>
    <DeviceID>$desktop_id</DeviceID>
    <AccessToken>$(token --sub "$desktop_id")</AccessToken>
    <SourceURL>file://$work/clip.mp4</SourceURL>
</XmlConfig>
XML
rm -f "$work/desktop.codes"
(cd "$work/desktop" && DISPLAY=$display XDG_RUNTIME_DIR=$work VELANTI_TIME_CODE_LOG=$work/desktop.codes \
    exec "$bin/app/shell/Velanti-P2P") >"$work/desktop.log" 2>&1 &
pids+=($!)

window=""
for _ in $(seq 200); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Velanti-P2P v' 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    sleep 0.1
done
[[ -n "$window" ]] || fail "the desktop program's window did not appear" "$work/desktop.log"
sleep 1
# Without a window manager the window sits at (0, 0), 1366 x 720, with 接入 at (1026..1282, 156..206).
DISPLAY=$display xdotool mousemove 1154 181 click 1
for _ in $(seq 100); do grep -qi "device $desktop_id online" "$work/platform.log" && break; sleep 0.1; done
sleep 0.5
start_device "call $desktop_id" --calls "$desktop_id"
wait_codes "$work/desktop.codes" "$frames" 60 || fail "the pane drew too few time codes" "$work/desktop.log"
