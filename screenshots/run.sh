#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Plays the game-screen script of every screen profile in marbolo-headless and writes the PNGs it shoots.
#
# Usage: screenshots/run.sh [output folder]   (default /tmp/marbolo-shots)
# Builds nothing: uses $MARBOLO_HEADLESS, else the first marbolo-headless found in build/ or build-*/.
set -eu

out=${1:-/tmp/marbolo-shots}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

headless=${MARBOLO_HEADLESS:-}
if [ -z "$headless" ]; then
    for candidate in "$root"/build/marbolo-headless "$root"/build-*/marbolo-headless; do
        if [ -x "$candidate" ]; then
            headless=$candidate
            break
        fi
    done
fi
if [ -z "$headless" ] || [ ! -x "$headless" ]; then
    echo "run.sh: no marbolo-headless found; build it or set MARBOLO_HEADLESS" >&2
    exit 1
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
status=0
for size in 176x220 240x320 240x240 320x240 480x480 640x480 480x640; do
    script="$here/game-$size.script"
    data=$(mktemp -d /tmp/marbolo-shots-data-XXXXXX)
    # The scripts name their shots relative to the output folder.
    if (cd "$out" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
            "$headless" --screen "$size" --script "$script" --data-dir "$data" --frames 20000); then
        echo "$size: done"
    else
        echo "$size: marbolo-headless failed" >&2
        status=1
    fi
    rm -rf "$data"
done
ls "$out"/*.png 2>/dev/null | sed 's|^|  |'
exit $status
