#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Load test of marbolo-server's HTTP front end with wrk on loopback, bounded in time: requests/s, p50/p99
# and errors at 8, 64 and 1,000 connections for the directory route (no database) and returning players'
# score requests (SQLite), beside the bare "hello" handlers of libmicrohttpd (the ceiling) and cpp-httplib;
# then an honest client's p99 while 1,000 slow connections drip header bytes.
# Usage: bench/frontend.sh [BUILD_DIR] [SECONDS_PER_RUN] [OTHER_SERVER_BINARY]
#   OTHER_SERVER_BINARY: another marbolo-server (say, a build of an earlier commit) measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-5}
other=${3:-}
threads=8
server="$build/server/marbolo-server"
load="$build/bench/bench_server_load"
for program in "$server" "$load" ${other:+"$other"}; do
  [ -x "$program" ] || { echo "build $program first (cmake --build $build --target marbolo-server bench_server_load)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/marbolo-frontbench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_ready() {   # port path
  for _ in $(seq 1 200); do
    if curl -fs -o /dev/null "http://127.0.0.1:$1$2" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "server on port $1 did not start" >&2
  return 1
}

"$load" scores 200 "$work/returning.txt"   # returning players: after the first round nothing changes
echo "/hello" > "$work/hello.txt"
echo "/games/data/zovezaruv.htm" > "$work/directory.txt"
cat > "$work/paths.lua" <<'LUA'
local paths = {}
local i = 0
init = function(args)
  for line in io.lines(args[1]) do paths[#paths + 1] = line end
  i = math.random(#paths)
end
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
LUA

results=()
# run NAME PORT PATHFILE CONNECTIONS: one wrk run, one result line.
run() {
  local out
  out=$(timeout $((seconds + 30)) wrk -t2 -c"$4" -d"${seconds}s" --timeout 5s --latency -s "$work/paths.lua" \
        "http://127.0.0.1:$2" -- "$3" 2>&1 || true)
  local rps p50 p99 errors timeouts
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  timeouts=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 "/" $10}' <<<"$out")
  results+=("$1 $4 ${rps:-0} ${p50:--} ${p99:--} ${errors:-0} ${timeouts:-0/0}")
}

start_server() {   # BINARY DB -> sets port
  port=$(free_port)
  local extra=()
  # The per-address cap would refuse wrk's thousand connections from one address.
  if "$1" --help | grep -q -- --connections-per-address; then extra=(--connections-per-address 5000); fi
  "$1" --listen "127.0.0.1:$port" --db "$2" --threads "$threads" --rate 1000000 "${extra[@]}" 2>/dev/null &
  pids+=($!)
  wait_ready "$port" /games/data/zovezaruv.htm
}

hello_port=$(free_port)
"$load" hello "$hello_port" "$threads" $((seconds * 40 + 120)) &
pids+=($!)
httplib_port=$(free_port)
"$load" hello-httplib "$httplib_port" "$threads" $((seconds * 40 + 120)) &
pids+=($!)
wait_ready "$hello_port" /hello
wait_ready "$httplib_port" /hello

start_server "$server" "sqlite:$work/after.db"
after_port=$port
curl -fs -o /dev/null "http://127.0.0.1:$after_port$(head -1 "$work/returning.txt")"
if [ -n "$other" ]; then
  start_server "$other" "sqlite:$work/before.db"
  other_port=$port
fi

for connections in 8 64 1000; do
  run "hello(libmicrohttpd)" "$hello_port" "$work/hello.txt" "$connections"
  run "hello(cpp-httplib)" "$httplib_port" "$work/hello.txt" "$connections"
  run "directory" "$after_port" "$work/directory.txt" "$connections"
  run "scores-again" "$after_port" "$work/returning.txt" "$connections"
  if [ -n "$other" ]; then
    run "directory(other)" "$other_port" "$work/directory.txt" "$connections"
    run "scores-again(other)" "$other_port" "$work/returning.txt" "$connections"
  fi
done

# An honest client at 8 connections while 1,000 slow ones stay open (reopened when closed).
slow_run() {   # NAME PORT
  "$load" slow "$2" 1000 $((seconds * 2 + 6)) 2>"$work/slow.log" &
  local slow=$!
  sleep 3
  run "$1+1000slow" "$2" "$work/directory.txt" 8
  run "scores-again+1000slow($1)" "$2" "$work/returning.txt" 8
  wait "$slow" || true
}
slow_run "directory" "$after_port"
[ -n "$other" ] && slow_run "directory(other)" "$other_port"

printf '\n%-36s %6s %12s %10s %10s %8s %14s\n' "route" "conns" "requests/s" "p50" "p99" "non-2xx" "sockerr/tmout"
for line in "${results[@]}"; do
  read -r name conns rps p50 p99 errors timeouts <<<"$line"
  printf '%-36s %6s %12s %10s %10s %8s %14s\n' "$name" "$conns" "$rps" "$p50" "$p99" "$errors" "$timeouts"
done
echo "(2 wrk threads, $threads server threads, ${seconds}s per run, $(nproc) cores${other:+; other = $other})"
