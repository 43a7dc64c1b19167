# Raw TCP clients in bash (/dev/tcp), for requests no HTTP client would send:
# idle connections, garbage, huge declarations, slow bytes. Sourced after
# common.sh and service.sh.

# kb_raw_exchange SECONDS < REQUEST-BYTES: sends stdin on a new connection to
# the service, then reads the answer until the service closes or SECONDS
# pass. Prints the status line, or "no answer (...)".
kb_raw_exchange() {
  local limit=$1 out=$KB_TMP/raw.$RANDOM rc
  timeout "$limit" bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 9
    cat >&3 2>/dev/null
    cat <&3' _ "$KB_SVC_PORT" >"$out" 2>/dev/null
  rc=$?
  kb_status_line "$out" "$rc"
}

# The first line of an answer saved in FILE, or why there is none.
kb_status_line() {
  local first
  first=$(head -n 1 "$1" 2>/dev/null | tr -d '\r')
  if [ -n "$first" ]; then echo "$first"
  elif [ "$2" = 124 ]; then echo "no answer (still open at the time limit)"
  elif [ "$2" = 9 ]; then echo "no answer (connect failed)"
  else echo "no answer (closed, exit $2)"; fi
}

# kb_hold_idle N SECONDS READY-FILE: opens N connections to the service that
# send nothing and holds them for SECONDS in a background process; writes
# "opened failed" to READY-FILE once all are tried. Sets KB_IDLE_PID.
kb_hold_idle() {
  local n=$1 secs=$2 ready=$3
  (
    ulimit -n $((n + 256)) 2>/dev/null || ulimit -n "$(ulimit -Hn)"
    opened=0 failed=0
    for ((i = 0; i < n; i++)); do
      if exec {fd}<>"/dev/tcp/127.0.0.1/$KB_SVC_PORT"; then
        opened=$((opened + 1))
      else
        failed=$((failed + 1))
      fi
    done 2>/dev/null
    echo "$opened $failed" >"$ready"
    exec sleep "$secs"
  ) &
  KB_IDLE_PID=$!
  kb_on_exit "kill $KB_IDLE_PID 2>/dev/null"
}

# Connections to the service's port in the ESTABLISHED state, seen from the
# clients' side.
kb_established_to_service() {
  ss -Htn state established "( dport = :$KB_SVC_PORT )" 2>/dev/null | wc -l
}

# kb_slow_send SECONDS TEXT OUT: writes TEXT one byte per second on a new
# connection, reading the answer into OUT meanwhile; gives up after SECONDS.
# Writes "elapsed_seconds exit_code" to OUT.meta when the connection ends.
# Runs in the background; sets KB_SLOW_PID.
kb_slow_send() {
  local limit=$1 text=$2 out=$3
  (
    start=$(date +%s)
    timeout "$limit" bash -c '
      exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 9
      ( text=$2
        for ((i = 0; i < ${#text}; i++)); do
          printf "%s" "${text:i:1}" >&3 2>/dev/null || exit 0
          sleep 1
        done ) &
      cat <&3
      kill $! 2>/dev/null
      exit 0' _ "$KB_SVC_PORT" "$text" >"$out" 2>/dev/null
    rc=$?
    echo "$(($(date +%s) - start)) $rc" >"$out.meta"
  ) &
  KB_SLOW_PID=$!
}
