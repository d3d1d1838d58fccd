#!/usr/bin/env bash
# Memory and scale of the library and sondrel-server on this machine, each figure with its
# baseline from the same run: the host's memory with 4 sessions (one to each of 4 servers) and 16
# contexts against the same process before the library is loaded; the server's memory with 100
# library sessions and at its peak during a 50 MiB pull against the same server with no
# connections; small-file scans per second against the host threads (1, 2, 4, 8) and one or two
# servers; a 1 GiB sparse file pulled through one session against raw loopback TCP moving the same
# bytes, how long the server's engine waited for the bytes during that pull (its scan line), and
# the engine alone on that file (clamd scanning it by path). The servers run on this
# machine, on 127.0.0.1 to 127.0.0.4 with one port. PROFILE=1 records the server with
# `perf record -g` during the 1 GiB pull and prints the top of the profile. Needs a build of
# sondrel-server, sondrel, sondrel_server_bench, sondrel_pull_bench and sondrel_host_rss_bench,
# and clamav-daemon and clamdscan (scripts/install-deps.sh).
# Usage: bench/server/run-scale-bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
files=${FILES:-2000}
runs=${RUNS:-3}
pull_mib=${PULL_MIB:-1024}
workers=$(nproc)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
# shellcheck source=bench/server/clamd.sh
source bench/server/clamd.sh

# start_server N [PORT]: sondrel-server on 127.0.0.N; sets server_pid[N] and port.
declare -A server_pid
start_server() {
  local n=$1
  "$build/server/sondrel-server" --listen "127.0.0.$n:${2:-0}" --workers "$workers" \
    --max-file-size "$((pull_mib * 2))M" > "$work/server$n.out" 2>> "$work/server.err" &
  server_pid[$n]=$!
  for _ in $(seq 200); do grep -q listening "$work/server$n.out" && break; sleep 0.05; done
  port=$(sed -n "s/^listening 127.0.0.$n://p" "$work/server$n.out")
  [ -n "$port" ] || { echo "server $n did not start" >&2; cat "$work/server.err" >&2; exit 1; }
}

# settings FILE SESSIONS ADDRESS...: a settings file with one server entry per address and the
# pool held at SESSIONS sessions.
settings() {
  local file=$1 sessions=$2; shift 2
  {
    echo "<qxcore><port>$port</port><usecache>0</usecache><uselocalcache>0</uselocalcache>"
    echo "<timeout>60000</timeout><reconnectInterval>1</reconnectInterval>"
    echo "<acceptconnectsameserver>1</acceptconnectsameserver>"
    echo "<minserverconnections>$sessions</minserverconnections>"
    echo "<maxserverconnections>$sessions</maxserverconnections><servers>"
    for address in "$@"; do
      echo "<server><address>$address</address><priority>0</priority><useSSL>0</useSSL></server>"
    done
    echo "</servers></qxcore>"
  } > "$file"
}

host_rss() {  # host_rss SETTINGS ARGUMENTS...: the library through its exports in a plain host
  SONDREL_SETTINGS_FILE=$1 SONDREL_LOG_CONFIG_DIR=$work \
    "$build/bench/server/sondrel_host_rss_bench" --library "$build/src/core/libsondrel.so" \
    --port "$port" "${@:2}"
}

start_server 1
for n in 2 3 4; do start_server "$n" "$port"; done

echo "== server memory: 100 library sessions from one host, one server"
mapfile -t hundred < <(for _ in $(seq 100); do echo 127.0.0.1; done)
settings "$work/hundred.xml" 100 "${hundred[@]}"
host_rss "$work/hundred.xml" --sessions 100 --contexts 1 --server-pid "${server_pid[1]}" |
  grep -E 'sessions up|server RSS'

echo "== server memory: a 50 MiB pull through one session"
truncate -s 50M "$work/sparse50.bin"
"$build/bench/server/sondrel_pull_bench" --port "$port" --server-pid "${server_pid[1]}" \
  --file "$work/sparse50.bin" | grep 'server RSS'

echo "== client memory: 4 servers, one session each, 16 contexts"
settings "$work/four.xml" 4 127.0.0.1 127.0.0.2 127.0.0.3 127.0.0.4
host_rss "$work/four.xml" --sessions 4 --contexts 16

echo "== small files: $files x 4096 bytes, scans per second (one session per server," \
  "median of $runs runs)"
printf '%-14s %-10s %-10s %s\n' "host threads" "servers" "scans/s" "all runs"
for servers in 127.0.0.1 127.0.0.1,127.0.0.2; do
  for threads in 1 2 4 8; do
    rates=()
    for _ in $(seq "$runs"); do
      line=$("$build/bench/server/sondrel_server_bench" --port "$port" \
        --server-pid "${server_pid[1]}" --threads "$threads" --files "$files" --large-mib 0 \
        --servers "$servers")
      rates+=("$(sed -n 's/.*s, \([0-9]*\) scans\/s, 0 failed$/\1/p' <<< "$line")")
      [ -n "${rates[-1]}" ] || { echo "scans failed: $line" >&2; exit 1; }
    done
    median=$(printf '%s\n' "${rates[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
    printf '%-14s %-10s %-10s %s\n' "$threads" "$(tr ',' '\n' <<< "$servers" | wc -l)" "$median" \
      "${rates[*]}"
  done
done

echo "== a $pull_mib MiB sparse file through one session, against raw loopback TCP"
truncate -s "${pull_mib}M" "$work/sparse.bin"
pull=("$build/bench/server/sondrel_pull_bench" --port "$port" --server-pid "${server_pid[1]}"
  --file "$work/sparse.bin")
if [ "${PROFILE:-0}" = 1 ]; then
  perf record -q -g -o "$work/perf.data" -p "${server_pid[1]}" 2> /dev/null &
  perf_pid=$!
  sleep 0.5
  "${pull[@]}" | tee "$work/pull.out"
  kill -INT "$perf_pid"; wait "$perf_pid" || true
else
  "${pull[@]}" | tee "$work/pull.out"
fi
for n in 1 2 3 4; do kill -TERM "${server_pid[$n]}"; done
wait "${server_pid[@]}" || true
# The server's line for the pull: how long its engine waited for the client's bytes.
scan_line=$(grep " size=$((pull_mib << 20)) " "$work/server.err" | tail -1)
waited=$(sed -n 's/.* waited=\([0-9.]*\) .*/\1/p' <<< "$scan_line")
scan_ms=$(sed -n 's/.* ms=\([0-9.]*\)$/\1/p' <<< "$scan_line")
if [ -z "$waited" ] || [ -z "$scan_ms" ]; then echo "no scan line for the pull" >&2; exit 1; fi
python3 -c "print(f'server: the engine waited for the client\'s bytes {$waited / 1000:.2f} s of the' \
  f' scan\'s {$scan_ms / 1000:.2f} s ({100 * $waited / $scan_ms:.1f} %)')"

echo "== the engine alone: clamd scans the same file by path (1 thread)"
start_clamd "$work" "$((pull_mib * 2))" 1
start=$(date +%s.%N)
clamdscan -c "$clamd_conf" --no-summary "$work/sparse.bin" > /dev/null
end=$(date +%s.%N)
pulled=$(sed -n 's/^pull through one session: .* s, \([0-9]*\) MiB\/s.*/\1/p' "$work/pull.out")
python3 -c "s=$end-$start; print(f'clamd: $pull_mib MiB scanned in {s:.2f} s, {$pull_mib/s:.0f} MiB/s;' \
  f' the pull through one session reaches {$pulled/($pull_mib/s):.2f} of it')"
kill -TERM "$clamd_pid"; wait "$clamd_pid" || true

if [ "${PROFILE:-0}" = 1 ]; then
  set +o pipefail # head ends the reports early
  echo "== server profile during the pull: by thread, by library, then by symbol (perf report --no-children)"
  report=(perf report -i "$work/perf.data" --no-children --stdio -g none --percent-limit 1)
  "${report[@]}" --sort pid 2> /dev/null | sed '/^#/d; /^$/d' | head -10
  "${report[@]}" --sort dso 2> /dev/null | sed '/^#/d; /^$/d' | head -10
  "${report[@]}" --sort dso,sym 2> /dev/null | sed '/^#/d; /^$/d' | cut -c1-120 | head -30
  echo "== the top symbols with their callers"
  perf report -i "$work/perf.data" --no-children --stdio --percent-limit 3 -G 2> /dev/null |
    sed '/^#/d; /^$/d' | cut -c1-120 | head -60
fi
