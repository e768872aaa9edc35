#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop figures of the game under a private Xvfb: launch to window mapped, resident memory 3 s after the
# start, and CPU use on the title animation, idle on the first-run message box and idle on the board.
# Prints every run and the medians.
#
#   bench/desktop.sh [--binary PATH] [--screen WxH] [--scale N] [--runs N] [--seconds S]
#
# Needs Xvfb and a C compiler with the X11 headers (libx11-dev). The sound goes to SDL's dummy output
# (set SDL_AUDIODRIVER to measure another one). Each run uses fresh data folders: the first start has
# no save file (title, then the first-run question, which waits); the second start has a save file
# made by marbolo-headless (title, then the board, which waits).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
binary="$here/../build/marbolo"
headless=""
screen="240x320"
scale=""
runs=3
seconds=10

while [ $# -gt 0 ]; do
    case "$1" in
        --binary) binary="$2"; shift 2 ;;
        --screen) screen="$2"; shift 2 ;;
        --scale) scale="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "desktop.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ -z "$headless" ] && headless="$(dirname "$binary")/marbolo-headless"
[ -x "$binary" ] || { echo "desktop.sh: no program at $binary" >&2; exit 2; }
[ -x "$headless" ] || { echo "desktop.sh: no marbolo-headless at $headless" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "desktop.sh: Xvfb is not installed" >&2; exit 2; }

work="$(mktemp -d)"
xvfb_pid=""
game_pid=""
cleanup() {
    [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/probe" "$here/desktop_probe.c" -lX11

# A private X server on a free display number (software GL, as any X server without a GPU).
exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
export DISPLAY=":$(head -n1 "$work/display")"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
unset SDL_VIDEODRIVER

game_args=(--screen "$screen")
[ -n "$scale" ] && game_args+=(--scale "$scale")

# CPU time of all the process's threads, in nanoseconds.
cpu_ns() {
    local total=0 t
    for t in /proc/"$1"/task/*/schedstat; do
        read -r run _ < "$t" || true
        total=$((total + run))
    done
    echo "$total"
}

rss_kb() { awk '/^VmRSS:/ {print $2}' /proc/"$1"/status; }

# Percent of one core used from now for the given seconds.
cpu_percent() {
    local pid=$1 span=$2 a b
    a=$(cpu_ns "$pid")
    sleep "$span"
    b=$(cpu_ns "$pid")
    awk -v a="$a" -v b="$b" -v s="$span" 'BEGIN { printf "%.2f", (b - a) / (s * 1e7) }'
}

# Seconds since the given monotonic start (from /proc/uptime, good to 10 ms).
uptime_s() { awk '{print $1}' /proc/uptime; }
sleep_until() { # start offset
    local now
    now=$(uptime_s)
    local left
    left=$(awk -v s="$1" -v o="$2" -v n="$now" 'BEGIN { d = s + o - n; print (d > 0 ? d : 0) }')
    sleep "$left"
}

stop_game() {
    kill -TERM "$game_pid" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$game_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$game_pid" 2>/dev/null || true
    game_pid=""
}

title_span=$(awk -v s="$seconds" 'BEGIN { print (s > 8 ? 8 : s) }')
printf "%-4s %10s %9s %9s %9s %9s\n" run launch_ms rss_mb title_% msgbox_% board_%
results="$work/results"
: > "$results"
for run in $(seq "$runs"); do
    fresh="$work/fresh$run"
    saved="$work/saved$run"
    mkdir -p "$fresh" "$saved"
    printf 'key enter\nwait 5\nsoft right\nwait 5\nquit\n' > "$work/make-save.txt"
    "$headless" --screen "$screen" --data-dir "$saved" --script "$work/make-save.txt" >/dev/null 2>&1

    # First start: launch time, memory at +3 s, the title (the first 300 frames, 10 s at least),
    # then the first-run question waiting for an answer.
    start=$(uptime_s)
    read -r game_pid launch < <("$work/probe" "$binary" "${game_args[@]}" --data-dir "$fresh")
    (sleep_until "$start" 3; rss_kb "$game_pid" > "$work/rss") &
    sleep_until "$start" 1
    title=$(cpu_percent "$game_pid" "$title_span")
    wait $!
    rss=$(awk -v k="$(cat "$work/rss")" 'BEGIN { printf "%.1f", k / 1024 }')
    sleep_until "$start" 12
    msgbox=$(cpu_percent "$game_pid" "$seconds")
    stop_game

    # Second start with a save file: after the title the board waits.
    start=$(uptime_s)
    read -r game_pid _ < <("$work/probe" "$binary" "${game_args[@]}" --data-dir "$saved")
    sleep_until "$start" 12
    board=$(cpu_percent "$game_pid" "$seconds")
    stop_game

    printf "%-4s %10s %9s %9s %9s %9s\n" "$run" "$launch" "$rss" "$title" "$msgbox" "$board"
    echo "$launch $rss $title $msgbox $board" >> "$results"
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf "%-4s %10s %9s %9s %9s %9s\n" median \
    "$(cut -d' ' -f1 "$results" | median)" "$(cut -d' ' -f2 "$results" | median)" \
    "$(cut -d' ' -f3 "$results" | median)" "$(cut -d' ' -f4 "$results" | median)" \
    "$(cut -d' ' -f5 "$results" | median)"
echo "screen $screen${scale:+ scale $scale}, $runs runs, CPU in % of one core over ${seconds} s (title ${title_span} s)"
