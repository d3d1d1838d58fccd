# shellcheck shell=bash
# Sourced by the benchmark scripts: clamd with a private configuration on a loopback port, the
# bundled signatures and its cache disabled, as the reference engine.
# start_clamd WORK MAX_MIB THREADS: starts clamd with files and streams up to MAX_MIB MiB; sets
# clamd_conf and clamd_pid and returns once clamd answers and finds the EICAR string.
# shellcheck disable=SC2034 # clamd_conf and clamd_pid are for the caller
start_clamd() {
  local work=$1 max=$2 threads=$3
  mkdir -p "$work/db"
  cp server/signatures/* "$work/db/"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  clamd_conf=$work/clamd.conf
  cat > "$clamd_conf" <<CONF
TCPSocket $port
TCPAddr 127.0.0.1
Foreground yes
DatabaseDirectory $work/db
DisableCache yes
LogFile $work/clamd.log
PidFile $work/clamd.pid
MaxThreads $threads
StreamMaxLength ${max}M
MaxFileSize ${max}M
MaxScanSize $((max * 4))M
CONF
  clamd -c "$clamd_conf" > /dev/null 2>&1 &
  clamd_pid=$!
  for _ in $(seq 200); do clamdscan -c "$clamd_conf" --ping 1 > /dev/null 2>&1 && break; sleep 0.05; done
  # clamd really scans with these signatures: the EICAR string is found.
  # shellcheck disable=SC2016 # the test string, not an expansion
  printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$work/eicar.com"
  local found
  found=$(clamdscan -c "$clamd_conf" --stream --no-summary "$work/eicar.com" || true)
  case $found in *FOUND*) ;; *) echo "clamd does not scan: $found" >&2; return 1 ;; esac
}
