#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz programs with clang-15 (ASan + UBSan + libFuzzer) and runs each for SECONDS (default 60),
# then prints executions, coverage and crashes per program. FUZZ_JOBS (default 1) programs run at once.
#   fuzz/run.sh [SECONDS] [TARGET...]
# Crashing inputs are kept in fuzz/crashes/TARGET/; the growing corpora in build-fuzz/corpus/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for file in fuzz/fuzz_*.cpp; do
    name="$(basename "$file" .cpp)"
    [ "$name" = fuzz_support ] || targets+=("$name")
  done
fi
build=build-fuzz
export ASAN_OPTIONS="detect_leaks=0"   # the build-time tools run under ASan too

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-15 CXX=clang++-15 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARBOLO_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j2 --target fuzz_make_seeds "${targets[@]}" >/dev/null
seeds="$build/seeds"
rm -rf "$seeds"
"$build/fuzz/fuzz_make_seeds" "$seeds"
mkdir -p "$seeds/script"
cp screenshots/*.script screenshots/*.txt "$seeds/script/" 2>/dev/null || true

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
jobs="${FUZZ_JOBS:-1}"
run_target() {
  local target="$1" short="${1#fuzz_}"
  local corpus="$build/corpus/$short" crashes="fuzz/crashes/$short"
  mkdir -p "$corpus" "$crashes"
  local dirs=("$corpus") dir
  for dir in "fuzz/corpus/$short" "$seeds/$short"; do
    [ -d "$dir" ] && dirs+=("$dir")
  done
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$crashes/")
  [ -f "fuzz/$short.dict" ] && options+=(-dict="fuzz/$short.dict")
  local log="$build/$target.log" status=0
  nice -n 19 "$build/fuzz/$target" "${options[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
  local execs cov ft found
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)"
  ft="$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)"
  found="$(find "$crashes" -type f | wc -l)"
  printf '%-18s execs %-12s cov %-6s ft %-7s crashes %-3s exit %s\n' "$target" "${execs:-?}" "${cov:-?}" \
    "${ft:-?}" "$found" "$status" >"$build/$target.summary"
  # Every run's figures, for totals over many runs.
  printf '%s %s %s %s %s %s\n' "$(date -u +%FT%TZ)" "$target" "$seconds" "${execs:-0}" "${cov:-0}" "${ft:-0}" \
    >>"$build/history.txt"
}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" &
done
wait
for target in "${targets[@]}"; do cat "$build/$target.summary"; done
