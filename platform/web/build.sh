#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the browser version into OUTDIR: the page, its program (marbolo.js, marbolo.wasm), the font package
# (marbolo.data), the icons, the web app manifest and the service worker that keeps it all for offline play.
#
# Usage: platform/web/build.sh OUTDIR
# Installs nothing (needs Debian's emscripten). The pictures, sounds and icons are made by our host tools:
# set MARBOLO_HOST_BUILD to a host build folder to reuse it, else one is made in build-web-host beside the
# sources. MARBOLO_WEB_BUILD names the emscripten build folder (default build-web beside the sources). Build
# folders never go inside OUTDIR: OUTDIR holds only what the page loads, ready to be served.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

if ! command -v emcmake >/dev/null 2>&1; then
    echo "build.sh: emscripten is not installed (apt-get install -y --no-install-recommends emscripten)" >&2
    exit 1
fi
# Emscripten's JavaScript tools need Debian's node modules (acorn) whichever node runs them.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

inside() {
    case "$1/" in "$out"/*) return 0 ;; esac
    return 1
}

host=${MARBOLO_HOST_BUILD:-$root/build-web-host}
mkdir -p "$host"
host=$(cd "$host" && pwd)
web=${MARBOLO_WEB_BUILD:-$root/build-web}
mkdir -p "$web"
web=$(cd "$web" && pwd)
if inside "$host" || inside "$web"; then
    echo "build.sh: the build folders must lie outside OUTDIR ($out): everything in it is published" >&2
    exit 2
fi
if [ ! -f "$host/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# Only the baked resource table and the icons are needed from the host build.
cmake --build "$host" -j2 --target marbolo_resources marbolo_icons >/dev/null

emcmake cmake -S "$root" -B "$web" -DCMAKE_BUILD_TYPE=Release -DMARBOLO_HOST_BUILD="$host" >/dev/null
cmake --build "$web" -j2 --target marbolo

for file in marbolo.js marbolo.wasm marbolo.data; do
    cp "$web/$file" "$out/$file"
done
python3 "$here/webicons.py" "$host/packaging/icons" "$out"
# The page learns the sizes it shows progress against; the service worker the files and their hashes.
python3 "$here/webpack.py" "$web/marbolo.html" "$here/sw.js" "$out"

files="marbolo.html marbolo.js marbolo.wasm marbolo.data sw.js manifest.webmanifest favicon.ico icon-192.png icon-512.png"
total_raw=0
total_gzip=0
for file in $files; do
    raw=$(wc -c < "$out/$file")
    case "$file" in
        *.png|*.ico) packed=$raw ;;
        *) packed=$(gzip -9 -c "$out/$file" | wc -c) ;;
    esac
    total_raw=$((total_raw + raw))
    total_gzip=$((total_gzip + packed))
    printf '%-20s %8d bytes, %8d gzipped\n' "$file" "$raw" "$packed"
done
printf '%-20s %8d bytes, %8d gzipped\n' "total" "$total_raw" "$total_gzip"
