#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Load test of marbolo-server with wrk on loopback, bounded in time: requests/s and p50/p99 latency of the
# score exchange and of a verified 500-move upload, on SQLite and on PostgreSQL, beside a bare "hello"
# handler of the same HTTP library (the ceiling).
# Usage: bench/server.sh [BUILD_DIR] [SECONDS_PER_RUN] [exchange|world|uploads|hello|log]   (default build, 5,
# exchange)
# "world": score requests of returning players against world tables of WORLD_SIZES (default
# "10000 100000 1000000") verified bests per mode, filled by SQL before the server starts, with each of
# CONNECTIONS (default "8 64 1000") open connections; the ceiling is measured at each of them too. The server
# may be another build's (SERVER=path, to compare with an earlier version side by side in one run:
# SERVER2=path).
# "hello": the bare handlers of Boost.Beast and libevent's evhttp beside libmicrohttpd's (bench only).
# "uploads": verified uploads of 100 and 500 moves on SQLite with each of CONNECTIONS, then 500-move uploads
# with 1 and 2 server threads (with each of THREAD_CONNECTIONS, default "16", connections); each as fresh
# games only (every request kept, FRESH games in the file, default 60000 a second of run) and as a few
# thousand games sent round and round (repeats after the first round), with how many requests were fresh
# games kept. SERVER2: each line on it too. Beside the usual ceiling, the bare handler is also fed the 500-move
# upload requests themselves (the library's cost for a request of that size), and each 500-move line shows its
# share of that too.
# "log": the directory page and returning players' score requests with the access log off, common and json
# (written to a file), side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-5}
what=${3:-exchange}
threads=8
connections=16
ulimit -n "$(ulimit -Hn)"   # a thousand connections on each side
server="${SERVER:-$build/server/marbolo-server}"
load="$build/bench/bench_server_load"
for program in "$server" "$load"; do
  [ -x "$program" ] || { echo "build $program first (cmake --build $build --target marbolo-server bench_server_load)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }

work=$(mktemp -d /tmp/marbolo-bench-XXXXXX)
chmod 755 "$work"   # the postgres user reaches its cluster folder inside
pids=()
pg_data=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$pg_data" ]; then
    runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$pg_data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_ready() {   # port path
  for _ in $(seq 1 1200); do
    if curl -fs -o /dev/null "http://127.0.0.1:$1$2" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "server on port $1 did not start" >&2
  return 1
}

"$load" scores 20000 "$work/scores.txt"      # players without a row
"$load" scores 200 "$work/returning.txt"     # returning players: after the first round nothing changes
"$load" uploads 2000 "$work/uploads.txt"
echo "/hello" > "$work/hello.txt"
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
# run NAME PORT PATHFILE: one wrk run, one result line "NAME rps p50 p99".
run() {
  local out
  out=$(timeout $((seconds + 30)) wrk -t2 -c"${4:-$connections}" -d"${seconds}s" --latency -s "$work/paths.lua" \
        "http://127.0.0.1:$2" -- "$3")
  results+=("$1 $(wrk_figures "$out")")
}
# wrk_figures WRK_OUTPUT: "rps p50 p99 non-2xx" of one run.
wrk_figures() {
  awk '/^Requests\/sec/ {r = $2} $1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2} /Non-2xx/ {e = $NF}
       END {print r, p50, p99, e ? e : 0}' <<<"$1"
}

server_args=()
start_server() {   # DB [SERVER] [THREADS] -> sets port
  port=$(free_port)
  "${2:-$server}" --listen "127.0.0.1:$port" --db "$1" --threads "${3:-$threads}" --rate 1000000 \
    --connections-per-address 5000 "${server_args[@]}" 2>/dev/null &
  pids+=($!)
  wait_ready "$port" /games/data/zovezaruv.htm
}

# The ceiling.
hello_port=$(free_port)
"$load" hello "$hello_port" "$threads" $((seconds * 60 + 1200)) &
pids+=($!)
wait_ready "$hello_port" /hello
run "hello(ceiling)" "$hello_port" "$work/hello.txt"
counts=(${CONNECTIONS:-8 64 1000})
declare -A ceilings

# World tables filled by SQL: players P<i> with owner 0x9E3779B9 * (i + 1) and one best per mode
# (bench_server_load's worldTarget asks for them). A database of the first schema gets claimed scores, one
# of the second verified bests (the rank reads no replay, so none is stored).
fill_sql() {   # ROWS HAS_WORLD SQLITE|POSTGRES
  local rows=$1 table seq owner
  if [ "$3" = sqlite ]; then
    seq="WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < $rows - 1)"
    owner="((i + 1) * 2654435769) % 4294967296"
    printf 'BEGIN;\n'
  else
    seq="WITH s(i) AS (SELECT generate_series(0, $rows - 1)::bigint)"
    owner="((i + 1) * 2654435769) % 4294967296"
    printf 'BEGIN;\n'
  fi
  printf '%s INSERT INTO nicknames (nickname, owner_code) SELECT %s, %s FROM s;\n' "$seq" "'P' || i" "$owner"
  for m in 0 1 2; do
    if [ "$2" = 1 ]; then
      printf '%s INSERT INTO world (nickname, mode, best, reached, replay_id) SELECT %s, %d, 1 + (i * 7919 + %d * 104729) %% 999983, i + 1, 0 FROM s;\n' \
        "$seq" "'P' || i" "$m" "$m"
    else
      printf '%s INSERT INTO scores (nickname, mode, best, reached) SELECT %s, %d, 1 + (i * 7919 + %d * 104729) %% 999983, i + 1 FROM s;\n' \
        "$seq" "'P' || i" "$m" "$m"
    fi
  done
  printf 'COMMIT;\n'
  # As a served database would be, after its autovacuum: on PostgreSQL a vacuum of its own, which would
  # otherwise start some ten seconds after the fill and run through the measurement.
  if [ "$3" = sqlite ]; then printf 'ANALYZE;\n'; else printf 'VACUUM ANALYZE;\n'; fi
}

has_world() {   # SQLITE_FILE|PG_URI sqlite|postgres
  if [ "$2" = sqlite ]; then
    sqlite3 "$1" "SELECT count(*) FROM sqlite_master WHERE name = 'world'"
  else
    runuser -u postgres -- psql -qtA "$1" -c "SELECT count(*) FROM pg_tables WHERE tablename = 'world'"
  fi
}

stop_last_server() {
  local last=${pids[-1]}
  kill "$last" 2>/dev/null || true
  wait "$last" 2>/dev/null || true
}

if [ "$what" = log ]; then
  echo "/games/data/zovezaruv.htm" > "$work/directory.txt"
  for format in off common json; do
    server_args=(--access-log "$format" --log "$work/access-$format.log")
    start_server "sqlite:$work/log-$format.db"
    run "directory/log-$format" "$port" "$work/directory.txt"
    run "scores-again/log-$format" "$port" "$work/returning.txt"
    stop_last_server
    echo "access-$format.log: $(wc -l < "$work/access-$format.log") lines, $(du -h "$work/access-$format.log" | cut -f1)" >&2
  done
  ceiling=$(awk '{print $2}' <<<"${results[0]}")
  printf '\n%-26s %12s %10s %10s %8s %10s\n' "route/access log" "requests/s" "p50" "p99" "non-2xx" "of ceiling"
  for line in "${results[@]}"; do
    read -r name rps p50 p99 errors <<<"$line"
    ratio=$(awk -v a="$rps" -v b="$ceiling" 'BEGIN { printf "%.0f%%", 100 * a / b }')
    printf '%-26s %12s %10s %10s %8s %10s\n' "$name" "$rps" "$p50" "$p99" "$errors" "$ratio"
  done
  echo "($connections connections, 2 wrk threads, $threads server threads, ${seconds}s per run, $(nproc) cores)"
  exit 0
fi

# world_run NAME DB_URL sqlite|postgres ROWS SERVER: schema by the server itself, rows by SQL, then wrk.
world_run() {
  local name=$1 db=$2 kind=$3 rows=$4 program=$5
  start_server "$db" "$program"
  stop_last_server
  if [ "$kind" = sqlite ]; then
    fill_sql "$rows" "$(has_world "${db#sqlite:}" sqlite)" sqlite | sqlite3 "${db#sqlite:}"
  else
    fill_sql "$rows" "$(has_world "$db" postgres)" postgres | runuser -u postgres -- psql -q "$db" >/dev/null
  fi
  "$load" world 2000 "$rows" "$work/world.txt"
  start_server "$db" "$program"
  local c
  for c in "${counts[@]}"; do run "$name/c$c" "$port" "$work/world.txt" "$c"; done
  stop_last_server
}

# Prints the result lines, each beside the ceiling measured with as many connections.
report() {   # TITLE
  printf '\n%-38s %12s %10s %10s %8s %10s\n' "$1" "requests/s" "p50" "p99" "non-2xx" "of ceiling"
  for line in "${results[@]}"; do
    read -r name rps p50 p99 errors <<<"$line"
    local c=${name##*/c} ceiling
    ceiling=${ceilings[$c]:-$(awk '{print $2}' <<<"${results[0]}")}
    ratio=$(awk -v a="$rps" -v b="$ceiling" 'BEGIN { printf "%.1f%%", 100 * a / b }')
    printf '%-38s %12s %10s %10s %8s %10s\n' "$name" "$rps" "$p50" "$p99" "$errors" "$ratio"
  done
}

ceiling_runs() {
  local c
  for c in "${counts[@]}" 16; do
    run "hello(ceiling)/c$c" "$hello_port" "$work/hello.txt" "$c"
    ceilings[$c]=$(awk '{print $2}' <<<"${results[-1]}")
  done
}

if [ "$what" = hello ]; then
  # Bench only: the bare handlers of Boost.Beast and evhttp beside libmicrohttpd's, same wrk script.
  others="$build/bench/bench_hello_others"
  [ -x "$others" ] || { echo "build $others first (needs libboost-dev and libevent-dev)" >&2; exit 1; }
  results=()
  declare -A other_ports
  for lib in beast evhttp; do
    other_ports[$lib]=$(free_port)
    "$others" "$lib" "${other_ports[$lib]}" $((seconds * 20 + 120)) &
    pids+=($!)
    wait_ready "${other_ports[$lib]}" /hello
  done
  for c in "${counts[@]}"; do
    run "libmicrohttpd/c$c" "$hello_port" "$work/hello.txt" "$c"
    ceilings[$c]=$(awk '{print $2}' <<<"${results[-1]}")
    for lib in beast evhttp; do run "$lib/c$c" "${other_ports[$lib]}" "$work/hello.txt" "$c"; done
  done
  report "bare hello handler/connections"
  echo "(2 wrk threads, $(nproc) event threads or fewer per library, ${seconds}s per run, $(nproc) cores)"
  exit 0
fi

if [ "$what" = uploads ]; then
  # Two measures, each line run on every server (SERVER2 too):
  # "fresh": every request a game never uploaded before (a nickname of its own), so each is re-played, kept
  #   (a new world row and kept replay, a durable commit) and answered; the file holds more games than the
  #   run can send, and each wrk thread sends its own share of them once.
  # "cycled": the earlier measure, a few thousand games sent round and round: after the first round each
  #   request is a repeat of a game already kept.
  # After each run the world table's rows are counted: "kept" is how many of the answered requests were
  # fresh games kept (the rest were repeats).
  fresh=${FRESH:-$((seconds * 60000))}
  "$load" uploads "$fresh" "$work/fresh100.txt" 100
  "$load" uploads "$fresh" "$work/fresh500.txt" 500
  "$load" uploads 20000 "$work/cycled100.txt" 100
  "$load" uploads 5000 "$work/cycled500.txt" 500
  cat > "$work/once.lua" <<'LUA'
local paths = {}
local i = 0
local threads = {}
setup = function(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end
init = function(args)
  local n, count = 0, tonumber(args[2])
  for line in io.lines(args[1]) do
    if n % count == id then paths[#paths + 1] = line end
    n = n + 1
  end
end
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
LUA
  # upload_run NAME SERVER THREADS CONNECTIONS FILE fresh|cycled
  upload_run() {
    n=$((n + 1))
    start_server "sqlite:$work/up$n.db" "$2" "$3"
    local out script="$work/paths.lua" extra=()
    if [ "$6" = fresh ]; then script="$work/once.lua"; extra=(2); fi
    # The -wal file's largest size over the run, looked at every 10 ms (the sampler ends with the run).
    local wal="$work/up$n.db-wal" most="$work/walmost$n"
    echo 0 > "$most"
    (m=0; end=$((SECONDS + seconds + 60)); while [ "$SECONDS" -lt "$end" ] && [ -e "$most" ]; do
       s=$(stat -c %s "$wal" 2>/dev/null || echo 0)
       if [ "$s" -gt "$m" ]; then m=$s; echo "$m" > "$most.new" && mv "$most.new" "$most"; fi
       sleep 0.01; done) &
    local sampler=$!
    out=$(timeout $((seconds + 60)) wrk -t2 -c"$4" -d"${seconds}s" --latency -s "$script" "http://127.0.0.1:$port" \
          -- "$5" "${extra[@]}")
    local walmost
    walmost=$(awk '{printf "%.1f", $1 / 1048576}' "$most")
    rm -f "$most"
    wait "$sampler" 2>/dev/null || true
    stop_last_server
    local total kept
    total=$(awk '/requests in/ {print $1}' <<<"$out")
    kept=$(sqlite3 "$work/up$n.db" "SELECT count(*) FROM world")
    results+=("$1 $(wrk_figures "$out") $kept/$total ${walmost}MB")
    rm -f "$work/up$n.db"*
  }
  results=()
  ceiling_runs
  # The same bare handler fed the 500-move upload requests themselves (about 2 KB of target each): what the
  # library alone costs for a request of that size. The last column is each 500-move line's share of it.
  declare -A ceilings500
  for c in "${counts[@]}" ${THREAD_CONNECTIONS:-16}; do
    run "hello(500-move)/c$c" "$hello_port" "$work/cycled500.txt" "$c"
    ceilings500[$c]=$(awk '{print $2}' <<<"${results[-1]}")
  done
  servers=("$server")
  [ -n "${SERVER2:-}" ] && servers+=("$SERVER2")
  n=0
  for moves in 100 500; do
    for kind in fresh cycled; do
      for c in "${counts[@]}"; do
        for s in "${!servers[@]}"; do
          upload_run "upload$moves/$kind/server$((s + 1))/c$c" "${servers[$s]}" "$threads" "$c" \
            "$work/$kind$moves.txt" "$kind"
        done
      done
    done
  done
  for kind in fresh cycled; do
    for tc in ${THREAD_CONNECTIONS:-16}; do
      for t in 1 2; do
        for s in "${!servers[@]}"; do
          upload_run "upload500/$kind/server$((s + 1))/${t}thread/c$tc" "${servers[$s]}" "$t" "$tc" \
            "$work/${kind}500.txt" "$kind"
        done
      done
    done
  done
  printf '\n%-38s %12s %10s %10s %8s %10s %16s %12s %10s\n' "uploads/kind/server/connections" "requests/s" "p50" "p99" \
    "non-2xx" "of ceiling" "kept/answered" "of 500-move" "most -wal"
  for line in "${results[@]}"; do
    read -r name rps p50 p99 errors kept walmost <<<"$line"
    c=${name##*/c}
    ceiling=${ceilings[$c]:-$(awk '{print $2}' <<<"${results[0]}")}
    ratio=$(awk -v a="$rps" -v b="$ceiling" 'BEGIN { printf "%.1f%%", 100 * a / b }')
    ratio500=""
    if [[ $name == upload500/* && -n ${ceilings500[$c]:-} ]]; then
      ratio500=$(awk -v a="$rps" -v b="${ceilings500[$c]}" 'BEGIN { printf "%.1f%%", 100 * a / b }')
    fi
    printf '%-38s %12s %10s %10s %8s %10s %16s %12s %10s\n' "$name" "$rps" "$p50" "$p99" "$errors" "$ratio" \
      "${kept:-}" "$ratio500" "${walmost:-}"
  done
  for s in "${!servers[@]}"; do echo "server$((s + 1)): ${servers[$s]}"; done
  echo "(2 wrk threads, SQLite, $threads server threads unless said, ${seconds}s per run, $(nproc) cores)"
  exit 0
fi

if [ "$what" = world ]; then
  results=()
  ceiling_runs
  servers=("$server")
  [ -n "${SERVER2:-}" ] && servers+=("$SERVER2")
  pg_ok=0
  if [ -x /usr/lib/postgresql/15/bin/initdb ] && [ "$(id -u)" = 0 ]; then
    mkdir -p "$work/pg" && chown postgres:postgres "$work/pg"
    pg_data="$work/pg/data"
    pg_port=$(free_port)
    if runuser -u postgres -- /usr/lib/postgresql/15/bin/initdb -D "$pg_data" -A trust -U postgres --no-sync \
         >/dev/null 2>&1 &&
       runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$pg_data" -l "$pg_data/log" -w \
         -o "-c listen_addresses=127.0.0.1 -c unix_socket_directories=$pg_data -p $pg_port" start >/dev/null 2>&1; then
      pg_ok=1
    else
      pg_data=""
    fi
  fi
  n=0
  for rows in ${WORLD_SIZES:-10000 100000 1000000}; do
    for s in "${!servers[@]}"; do
      n=$((n + 1))
      label="server$((s + 1))"
      world_run "world$rows/$label/sqlite" "sqlite:$work/world$n.db" sqlite "$rows" "${servers[$s]}"
      rm -f "$work/world$n.db"*
      if [ "$pg_ok" = 1 ]; then
        runuser -u postgres -- createdb -h 127.0.0.1 -p "$pg_port" "world$n"
        world_run "world$rows/$label/postgres" "postgresql://postgres@127.0.0.1:$pg_port/world$n" postgres "$rows" \
          "${servers[$s]}"
        runuser -u postgres -- dropdb -h 127.0.0.1 -p "$pg_port" "world$n"
      fi
    done
  done
  report "world table/server/store/connections"
  for s in "${!servers[@]}"; do echo "server$((s + 1)): ${servers[$s]}"; done
  echo "(2 wrk threads, $threads server threads, ${seconds}s per run, $(nproc) cores)"
  exit 0
fi

# SQLite.
start_server "sqlite:$work/bench.db"
run "scores/sqlite" "$port" "$work/scores.txt"
run "scores-again/sqlite" "$port" "$work/returning.txt"
run "upload500/sqlite" "$port" "$work/uploads.txt"
# With SERVER2 (e.g. an earlier build), its writes (new nicknames claimed, uploads) on a fresh SQLite file
# right after, then this build's again: what a change of the commit path (synchronous=FULL) costs, side by
# side.
if [ -n "${SERVER2:-}" ]; then
  stop_last_server
  start_server "sqlite:$work/bench2.db" "$SERVER2"
  run "scores/sqlite/server2" "$port" "$work/scores.txt"
  run "upload500/sqlite/server2" "$port" "$work/uploads.txt"
  stop_last_server
  start_server "sqlite:$work/bench3.db"
  run "scores/sqlite/again" "$port" "$work/scores.txt"
  run "upload500/sqlite/again" "$port" "$work/uploads.txt"
fi

# PostgreSQL: a throwaway cluster, when one can be started here.
if [ -x /usr/lib/postgresql/15/bin/initdb ] && [ "$(id -u)" = 0 ]; then
  mkdir -p "$work/pg" && chown postgres:postgres "$work/pg"
  pg_data="$work/pg/data"
  pg_port=$(free_port)
  if runuser -u postgres -- /usr/lib/postgresql/15/bin/initdb -D "$pg_data" -A trust -U postgres --no-sync \
       >/dev/null 2>&1 &&
     runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$pg_data" -l "$pg_data/log" -w \
       -o "-c listen_addresses=127.0.0.1 -c unix_socket_directories=$pg_data -p $pg_port" start >/dev/null 2>&1; then
    start_server "postgresql://postgres@127.0.0.1:$pg_port/postgres"
    run "scores/postgres" "$port" "$work/scores.txt"
    run "scores-again/postgres" "$port" "$work/returning.txt"
    run "upload500/postgres" "$port" "$work/uploads.txt"
  else
    echo "PostgreSQL could not be started: its rows are left out" >&2
    pg_data=""
  fi
else
  echo "PostgreSQL 15 (run as root) not available: its rows are left out" >&2
fi

ceiling=$(awk '{print $2}' <<<"${results[0]}")
printf '\n%-22s %12s %10s %10s %8s %10s\n' "exchange/store" "requests/s" "p50" "p99" "non-2xx" "of ceiling"
for line in "${results[@]}"; do
  read -r name rps p50 p99 errors <<<"$line"
  ratio=$(awk -v a="$rps" -v b="$ceiling" 'BEGIN { printf "%.0f%%", 100 * a / b }')
  printf '%-22s %12s %10s %10s %8s %10s\n' "$name" "$rps" "$p50" "$p99" "$errors" "$ratio"
done
echo "($connections connections, 2 wrk threads, $threads server threads, ${seconds}s per run, $(nproc) cores)"
