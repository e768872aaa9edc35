#!/bin/sh
# Shoots the replay menu and the online list (screenshots/replay.txt) at 176x220, 240x320 and 640x480
# through the test that prepares their slots and their loopback server.
#
# Usage: screenshots/replay.sh [output folder]   (default /tmp/marbolo-shots)
# Builds nothing: uses the test program test_replaymenu_shots of build/ or the first build-*/ that has it.
set -eu

out=${1:-/tmp/marbolo-shots}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

program=
for candidate in "$root"/build/tests/test_replaymenu_shots "$root"/build-*/tests/test_replaymenu_shots; do
    if [ -x "$candidate" ]; then
        program=$candidate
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
ls "$out"/replay-*.png 2>/dev/null | sed 's|^|  |'
