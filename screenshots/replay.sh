#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Shoots the replay menu and the online list (screenshots/replay.txt) at 176x220, 240x320 and 640x480
# through the test that prepares their slots and their loopback server. Then, when Xvfb is installed,
# shoots the slot popup menu (a platform dialog, drawn only by the desktop program) at 240x320 and
# 640x480: the desktop program runs on a virtual display from the save file the test left, and
# screenshots/xshot.py presses its keys and takes the pictures.
#
# Usage: screenshots/replay.sh [output folder]   (default /tmp/marbolo-shots)
# Builds nothing: uses test_replaymenu_shots and marbolo of build/ or the first build-*/ that has them.
set -eu

out=${1:-/tmp/marbolo-shots}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

program=
for candidate in "$root"/build "$root"/build-*; do
    if [ -x "$candidate/tests/test_replaymenu_shots" ]; then
        program=$candidate/tests/test_replaymenu_shots
        desktop=$candidate/marbolo
        break
    fi
done
if [ -z "$program" ]; then
    echo "replay.sh: no test_replaymenu_shots found; build it first" >&2
    exit 1
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
MARBOLO_SHOT_DIR=$out SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$program"

if command -v Xvfb >/dev/null 2>&1 && [ -x "$desktop" ] && [ -f "$out/replay-popup-state.dat" ]; then
    display=
    for n in 91 92 93 94 95 96 97 98 99; do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            display=:$n
            break
        fi
    done
    if [ -n "$display" ]; then
        Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
        xvfb=$!
        sleep 1
        for size in 240x320 640x480; do
            w=${size%x*}
            h=${size#*x}
            data=$(mktemp -d /tmp/marbolo-shots-data-XXXXXX)
            cp "$out/replay-popup-state.dat" "$data/sstate.dat"
            DISPLAY=$display SDL_AUDIODRIVER=dummy "$desktop" --screen "$size" --scale 1 --data-dir "$data" &
            game=$!
            sleep 2
            # Title, main menu, "replay", the popup of slot 1 (filled; the running game has points);
            # then slot 3 (empty); then out of the menus and "Exit".
            DISPLAY=$display python3 "$here/xshot.py" space sleep:1 F2 sleep:0.5 Down Down Down Return sleep:0.5 \
                Return sleep:1 "shot:$out/replay-$size-8-popup-filled-slot.png:$(((1024 - w) / 2)):$(((768 - h) / 2)):$w:$h" \
                Escape sleep:0.3 Right Right sleep:0.3 Return sleep:1 \
                "shot:$out/replay-$size-9-popup-empty-slot.png:$(((1024 - w) / 2)):$(((768 - h) / 2)):$w:$h" \
                Escape sleep:0.3 F1 sleep:0.3 F1 sleep:0.3 F1 sleep:1 || echo "replay.sh: popup shots failed" >&2
            kill "$game" 2>/dev/null || true
            wait "$game" 2>/dev/null || true
            rm -rf "$data"
        done
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
fi
rm -f "$out/replay-popup-state.dat"
ls "$out"/replay-*.png 2>/dev/null | sed 's|^|  |'
