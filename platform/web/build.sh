#!/bin/sh
# Builds the browser version into OUTDIR: marbolo.html, marbolo.js, marbolo.wasm and marbolo.data (the font).
#
# Usage: platform/web/build.sh OUTDIR
# Installs nothing (needs Debian's emscripten). The pictures and sounds are baked by our host tools: set
# MARBOLO_HOST_BUILD to a host build folder to reuse it, else a host build is made in OUTDIR/host-build.
# MARBOLO_WEB_BUILD names the emscripten build folder (default OUTDIR/web-build).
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

host=${MARBOLO_HOST_BUILD:-}
if [ -z "$host" ]; then
    host="$out/host-build"
    cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
host=$(cd "$host" && pwd)
# Only the baked resource table is needed from the host build.
cmake --build "$host" -j2 --target marbolo_resources >/dev/null

web=${MARBOLO_WEB_BUILD:-$out/web-build}
emcmake cmake -S "$root" -B "$web" -DCMAKE_BUILD_TYPE=Release -DMARBOLO_HOST_BUILD="$host" >/dev/null
cmake --build "$web" -j2 --target marbolo

for file in marbolo.html marbolo.js marbolo.wasm marbolo.data; do
    cp "$web/$file" "$out/$file"
done

total_raw=0
total_gzip=0
for file in marbolo.html marbolo.js marbolo.wasm marbolo.data; do
    raw=$(wc -c < "$out/$file")
    packed=$(gzip -9 -c "$out/$file" | wc -c)
    total_raw=$((total_raw + raw))
    total_gzip=$((total_gzip + packed))
    printf '%-14s %8d bytes, %8d gzipped\n' "$file" "$raw" "$packed"
done
printf '%-14s %8d bytes, %8d gzipped\n' "total" "$total_raw" "$total_gzip"
