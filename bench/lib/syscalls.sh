# System calls per request of the service: strace -f -c on every thread of
# the running korvo-ws while wrk sends BENCH_SYSCALLS one-row reads over one
# keep-alive connection. Off unless BENCH_SYSCALLS is set (bench/run).

# kb_syscalls NAME: counts over the service at KB_SVC_PID; appends a note
# with the calls per request, the busiest first, to NOTES.
kb_syscalls() {
  local name=$1 n=${BENCH_SYSCALLS:-0} out
  [ "$n" -gt 0 ] || return 0
  command -v strace >/dev/null || { NOTES+=("$name: no strace, no system call count"); return 0; }
  out=$KB_TMP/out.syscalls.$(printf %s "$name" | tr -c "A-Za-z0-9" _)
  # A warm-up outside the count: the first requests make threads and
  # connections that later ones reuse.
  KB_REQUESTS=200 kb_wrk "$out.warm" 1 30 get_row_count.lua /v1/t/items/x
  strace -f -c -q -o "$out.strace" -p "$KB_SVC_PID" &
  local tracer=$!
  # Counting starts once strace traces every thread of the service.
  local t i
  for i in $(seq 1 100); do
    t=$(awk '$1 == "TracerPid:" && $2 == 0 { n++ } END { print n + 0 }' \
      /proc/"$KB_SVC_PID"/task/*/status 2>/dev/null)
    [ "$t" = 0 ] && break
    sleep 0.1
  done
  KB_REQUESTS=$n kb_wrk "$out.wrk" 1 120 get_row_count.lua /v1/t/items/x
  kill -INT "$tracer"
  wait "$tracer" || true
  kb_wrk_parse "$out.wrk"
  local done_n=${KB_W_REQ:-0}
  [ "$done_n" -gt 0 ] || { NOTES+=("$name: no request completed under strace"); return 0; }
  NOTES+=("$name: system calls per request over $done_n one-row reads at 1 connection (strace -f -c): $(
    kb_syscalls_table "$out.strace" "$done_n")")
}

# kb_syscalls_table FILE N: strace -c's table as "total T, name c (e failed),
# ..." per request, the most frequent first.
kb_syscalls_table() {
  awk -v n="$2" '$1 ~ /^[0-9.]+$/ && $2 ~ /^[0-9.]+$/ {
      name = $NF
      # Columns: % time, seconds, usecs/call, calls, [errors], syscall; the
      # total line may lack usecs/call.
      if (name == "total") { total = (NF == 6) ? $4 : $3; next }
      calls = $4; errors = (NF == 6) ? $5 : 0
      printf "%.2f %s%s\n", calls / n, name, (errors > 0 ? sprintf(" (%.2f failed)", errors / n) : "") }
    END { printf "%.2f total\n", total / n }' "$1" |
    sort -k1,1 -g -r | awk '{ v = $1; $1 = ""; printf "%s%s %s", (NR > 1 ? ", " : ""), substr($0, 2), v }'
}
