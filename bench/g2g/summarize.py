#!/usr/bin/env python3
"""Prints the glass-to-glass figures of one benchmark run side by side.

    summarize.py FRAMES SKIP ROUND_DIR...

In each ROUND_DIR, desktop.codes: lines "<code> <drawn>" from the desktop program's pane (the
first SKIP pictures left out as the call's start, then FRAMES taken); chromium.json: the page's
samples (it skipped the start itself). Times are milliseconds of the wrapping 32-bit
CLOCK_REALTIME clock. Prints the pooled figures, then each round's when there are several."""
import json
import sys

frames, skip, rounds = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]


def elapsed(earlier, later):
    """later - earlier on the wrapping 32-bit clock."""
    return (later - earlier + 2**31) % 2**32 - 2**31


def quantile(values, q):
    """Nearest-rank quantile of a sorted list."""
    rank = max(1, -(-len(values) * q // 1))
    return values[int(rank) - 1]


def row(name, delays):
    if not delays:
        return f"{name:<34}{'-':>9}{'-':>9}{0:>8}"
    delays = sorted(delays)
    return (f"{name:<34}{quantile(delays, 0.5):>9.0f}{quantile(delays, 0.95):>9.0f}"
            f"{len(delays):>8}")


def device_waits(path, codes):
    """Milliseconds each picture captured between the first and the last of `codes` spent in
    velanti-device before it was handed to the SDK (its "<captured> <sent>" log)."""
    if not codes:
        return []
    first, last = codes[0], codes[-1]
    try:
        with open(path) as lines:
            pairs = [tuple(map(int, line.split())) for line in lines if line.strip()]
    except FileNotFoundError:
        return []
    return [elapsed(captured, sent) for captured, sent in pairs
            if elapsed(first, captured) >= 0 and elapsed(captured, last) >= 0]


def read_round(work):
    """(desktop delays, Chromium presented, expected display and received delays, Chromium's
    path, Chromium's receive statistics, the device's waits in the desktop and Chromium runs)"""
    desktop, presented, expected, received, path, breakdown = [], [], [], [], "", {}
    desktop_sent, chromium_sent = [], []
    try:
        with open(f"{work}/desktop.codes") as lines:
            pairs = [tuple(map(int, line.split())) for line in lines if line.strip()]
        measured = pairs[skip:skip + frames]
        desktop = [elapsed(code, drawn) for code, drawn in measured]
        desktop_sent = device_waits(f"{work}/desktop.sent", [code for code, _ in measured])
    except FileNotFoundError:
        pass
    try:
        with open(f"{work}/chromium.json") as result:
            page = json.load(result)
        samples = page.get("samples", [])[:frames]
        presented = [elapsed(s["code"], s["presented"]) for s in samples]
        expected = [elapsed(s["code"], s["expected"]) for s in samples]
        received = [elapsed(s["code"], s["received"]) for s in samples
                    if s.get("received") is not None]
        path = page.get("path", "")
        chromium_sent = device_waits(f"{work}/chromium.sent", [s["code"] for s in samples])
        breakdown = page.get("breakdown", {})
        if "error" in page:
            print(f"{work}: the page reported: {page['error']}")
    except FileNotFoundError:
        pass
    return desktop, presented, expected, received, path, breakdown, desktop_sent, chromium_sent


results = [read_round(work) for work in rounds]
print("glass to glass: velanti-device test pattern -> platform -> screen, capture -> drawn (ms)")
print(f"{'':<34}{'median':>9}{'p95':>9}{'frames':>8}")
print(row("Velanti-P2P pane (Xvfb)", [d for r in results for d in r[0]]))
print(row("  of which: in velanti-device", [d for r in results for d in r[6]]))
print(row("Chromium <video> presented", [d for r in results for d in r[1]]))
print(row("Chromium <video> expected display", [d for r in results for d in r[2]]))
print(row("  of which: in velanti-device", [d for r in results for d in r[7]]))
print(row("  of which: to Chromium's receipt", [d for r in results for d in r[3]]))
if len(results) > 1:
    for number, (desktop, presented, *_) in enumerate(results, 1):
        print(row(f"  round {number}: Velanti-P2P", desktop))
        print(row(f"  round {number}: Chromium presented", presented))
for number, result in enumerate(results, 1):
    b = result[5]
    if b:
        ms = lambda key: "-" if b.get(key) is None else f"{b[key]:.0f}"
        print(f"Chromium round {number}, ms per frame: jitter buffer {ms('jitterBuffer')} "
              f"(target {ms('jitterBufferTarget')}), decode {ms('decode')}, "
              f"first packet to decoded {ms('processing')}; frames dropped "
              f"{b.get('framesDropped', '-')}")
paths = sorted({r[4] for r in results if r[4]})
if paths:
    print(f"Chromium's media path: {', '.join(paths)}")
