# Shared steps of the glass-to-glass runs (sourced). Every process started here is ended on exit.
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    # The logs stay; the signing secret, the tokens and the browser's profile go.
    rm -rf "$work/auth.secret" "$work"/*.token "$work/desktop/Velanti-P2P.xml" \
        "$work/chromium-profile"
}
trap cleanup EXIT

# Prints a message and the log named, then stops.
fail() {
    echo "g2g: $1" >&2
    [[ -n "${2:-}" && -f "$2" ]] && tail -n 30 "$2" >&2
    exit 1
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The platform on 127.0.0.1 with access tokens (the tokens list only the device to each
# caller); pages from the origin $1 may open links. Both use $bin and $work of the caller. token ARGS... prints a token.
start_platform() {
    local origin=${1:-}
    platform_port=$(free_port)
    (umask 077 && head -c 32 /dev/urandom | base64 >"$work/auth.secret")
    local args=(--listen 127.0.0.1 --port "$platform_port" --auth-secret-file "$work/auth.secret")
    [[ -n "$origin" ]] && args+=(--allowed-origin "$origin")
    "$bin/server/velanti-platform" "${args[@]}" >"$work/platform.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q listening "$work/platform.log" && return; sleep 0.1; done
    fail "the platform did not start" "$work/platform.log"
}

token() {
    "$bin/server/velanti-platform" token --secret-file "$work/auth.secret" --ttl 3600 "$@"
}

# velanti-device sending the time-code pattern (H.264, no audio) with the token `token ARGS`:
#   start_device "serve --id UUID" ARGS...    or    start_device "call UUID" ARGS...
# It logs when it hands each picture on into $work/$sent_log.
start_device() {
    local command=$1
    shift
    (umask 077 && token "$@" >"$work/device.token")
    # shellcheck disable=SC2086 # the command and its argument are two words
    VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1 VELANTI_TIME_CODE_SEND_LOG=$work/$sent_log \
        "$bin/tools/device/velanti-device" $command \
        --access-token-file "$work/device.token" \
        --platform "127.0.0.1:$platform_port" --source timecode --audio none \
        >"$work/device.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q "link up" "$work/device.log" && { sleep 0.5; return; }; sleep 0.1; done
    fail "the device did not reach the platform" "$work/device.log"
}

# A private X display on a number the server picks itself (no clash with other displays);
# sets `display` to its name.
start_display() {
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
    [[ -s "$work/display" ]] || fail "Xvfb did not start" "$work/xvfb.log"
    display=":$(tr -d '[:space:]' <"$work/display")"
}

# Waits until FILE has at least N lines or SECONDS pass.
wait_codes() {
    local file=$1 want=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        [[ -f "$file" && $(wc -l <"$file") -ge $want ]] && return 0
        sleep 0.1
    done
    return 1
}
