#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README picture and the AppStream screenshots again with the headless screenshot script.
#
# Usage: packaging/make-screenshots.sh   (uses screenshots/run.sh, so marbolo-headless must be built)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
shots=$(mktemp -d /tmp/marbolo-packaging-shots-XXXXXX)
trap 'rm -rf "$shots"' EXIT

"$root/screenshots/run.sh" "$shots" > /dev/null
cp "$shots/240x320-13-after-move-5.png" "$here/screenshots/game.png"
cp "$shots/240x320-16-line-scored.png" "$here/screenshots/line-scored.png"
cp "$shots/640x480-13-after-move-5.png" "$here/screenshots/game-wide.png"
echo "packaging/screenshots: game.png line-scored.png game-wide.png"
