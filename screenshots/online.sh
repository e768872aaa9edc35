#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Shoots the online score screens (busy notice, world table) at 176x220, 240x320 and 640x480: runs the
# screenshot test of the score menu, which serves the replies from a loopback test server.
#
# Usage: screenshots/online.sh [output folder]   (default /tmp/marbolo-shots)
# Builds nothing: uses build/tests/test_scores_menu (or $MARBOLO_TEST_SCORES_MENU).
set -eu

out=${1:-/tmp/marbolo-shots}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=${MARBOLO_TEST_SCORES_MENU:-$root/build/tests/test_scores_menu}
if [ ! -x "$program" ]; then
    echo "online.sh: no $program; build the target test_scores_menu" >&2
    exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
MARBOLO_SHOT_DIR=$out SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    "$program" --gtest_filter='*OnlineScreenshots*'
echo "shots in $out"
