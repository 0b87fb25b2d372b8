#!/usr/bin/env bash
# One glass-to-glass run into Chromium: velanti-device serves the time-code pattern on a platform
# of its own; headless Chromium opens the benchmark page, which calls the device through the
# platform and reads the time code of every frame its <video> presents.
#   chromium.sh BUILD_DIR WORK_DIR FRAMES [SKIP]     → WORK_DIR/chromium.json
set -euo pipefail
bin=$1 work=$2 frames=$3 skip=${4:-30}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
sent_log=chromium.sent
rm -f "$work/$sent_log"
command -v chromium >/dev/null || fail "chromium is not installed (scripts/bootstrap installs it)"

rm -f "$work/chromium.json" "$work/page.port"
python3 "$here/serve.py" "$here/page" "$here/../../web/lib" "$work/chromium.json" "$work/page.port" \
    "$work/page.token" \
    >"$work/page.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -f "$work/page.port" ]] && break; sleep 0.1; done
[[ -f "$work/page.port" ]] || fail "the page server did not start" "$work/page.log"
origin="http://127.0.0.1:$(cat "$work/page.port")"

start_platform "$origin"
device_id=11223344-5566-7788-99AA-BBCCDDEEFF00
start_device "serve --id $device_id" --sub "$device_id"

url="$origin/index.html?platform=$platform_port&device=$device_id&frames=$frames&skip=$skip"
url+="&lowdelay=${G2G_LOW_DELAY:-0}"
(umask 077 && token --calls "$device_id" >"$work/page.token")
# WebRTC on one any-address socket without mDNS names; the page announces it on 127.0.0.1.
chromium --headless=new --no-sandbox --disable-gpu --user-data-dir="$work/chromium-profile" \
    --autoplay-policy=no-user-gesture-required --no-first-run --disable-extensions \
    --disable-background-networking --force-webrtc-ip-handling-policy=default_public_interface_only \
    --disable-features=WebRtcHideLocalIpsWithMdns \
    "$url" >"$work/chromium.log" 2>&1 &
pids+=($!)
for _ in $(seq 900); do [[ -f "$work/chromium.json" ]] && break; sleep 0.1; done
[[ -f "$work/chromium.json" ]] || fail "the page reported nothing" "$work/chromium.log"
