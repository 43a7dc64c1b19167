# Running wrk, pgbench and password_bench, reading their figures, and the
# results table. Sourced after common.sh and service.sh.

KB_SECONDS=${BENCH_SECONDS:-10}

kb_wrk_threads() { local c=$1; [ "$c" -lt 4 ] && echo "$c" || echo 4; }

# kb_wrk OUT CONNECTIONS SECONDS SCRIPT PATH [wrk options...]
# Runs wrk against the service with the session cookie and --latency; its
# whole output goes to OUT.
kb_wrk() {
  local out=$1 c=$2 s=$3 script=$4 path=$5
  shift 5
  wrk -t "$(kb_wrk_threads "$c")" -c "$c" -d "${s}s" --timeout 10s --latency \
    -H "Cookie: ${KB_COOKIE:-none=1}" -s "$KB_BENCH_DIR/$script" "$@" "$(kb_url "$path")" \
    >"$out" 2>&1 || true
}

# Figures out of a wrk output, set as KB_W_RPS, KB_W_P50, KB_W_P99 (ms),
# KB_W_ERR (socket errors + non-2xx the script did not ask for + answers its
# check refused), KB_W_REQ (requests completed).
kb_wrk_parse() {
  local f=$1
  KB_W_RPS=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$f")
  KB_W_REQ=$(awk '/requests in/ { print $1 }' "$f")
  KB_W_P50=$(kb_wrk_percentile "$f" 50%)
  KB_W_P99=$(kb_wrk_percentile "$f" 99%)
  local sock non2xx bad expected
  sock=$(awk '/Socket errors:/ { gsub(",", ""); print $4 + $6 + $8 + $10 }' "$f")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ { print $5 }' "$f")
  bad=$(awk '$1 == "KB" && $2 == "bad" { print $3 }' "$f")
  # Answers outside 2xx that the script asked for (a 404 it measures).
  expected=$(awk '$1 == "KB" && $2 == "expected" { print $3 }' "$f")
  KB_W_ERR=$(( ${sock:-0} + ${non2xx:-0} - ${expected:-0} + ${bad:-0} ))
  : "${KB_W_RPS:=0}" "${KB_W_REQ:=0}"
  # Without the script's tally wrk sent something else: no figure at all.
  if [ -z "$bad" ]; then
    KB_W_ERR="script?" KB_W_RPS="-"
    kb_say "bench: the wrk script failed, see $f"
  fi
}

# "12.34ms" / "812.00us" / "1.02s" in a wrk latency line, as ms.
kb_wrk_percentile() {
  awk -v p="$2" '$1 == p {
      v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
      if (u == "us") v /= 1000; else if (u == "s") v *= 1000; else if (u == "m") v *= 60000
      printf "%.2f", v; exit }' "$1"
}

# kb_pgbench OUT CONNECTIONS SECONDS SCRIPT CONNINFO-ARGS...: pgbench -C with
# as many threads as connections, one process.
kb_pgbench() {
  local out=$1 c=$2 s=$3 script=$4
  shift 4
  pgbench -C -n -T "$s" -c "$c" -j "$c" -f "$script" "$@" >"$out" 2>&1 || true
}

# kb_pgbench_procs OUT PROCESSES SECONDS SCRIPT CONNINFO-ARGS...: the same
# load as PROCESSES single-threaded pgbench processes at once.
kb_pgbench_procs() {
  local out=$1 n=$2 s=$3 script=$4 i pids=()
  shift 4
  for i in $(seq 1 "$n"); do
    pgbench -C -n -T "$s" -c 1 -j 1 -f "$script" "$@" >"$out.$i" 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}" 2>/dev/null || true
  cat "$out".* >"$out"
}

# Sum of the "tps = " lines of a pgbench output (several for many
# processes), "-" when there is none.
kb_pgbench_tps() {
  awk '/^tps = / { t += $3; n++ } END { if (n == 0) print "-"; else printf "%.0f", t }' "$1"
}

# Failed transactions and aborted clients of a pgbench output.
kb_pgbench_failed() {
  awk '/^number of failed transactions:/ { f += $5 } / aborted in command / { f++ }
       END { print f + 0 }' "$1"
}

# Time of one verification in ms from password_bench (the hash alone), or "".
kb_hash_ms() {
  local out=$1 min_time=$2
  [ -x "$KB_PASSWORD_BENCH" ] || return 0
  "$KB_PASSWORD_BENCH" --benchmark_filter=BM_Verify --benchmark_min_time="$min_time" \
    >"$out" 2>&1 || true
  awk '$1 ~ /^BM_Verify/ {
      v = $2; u = $3
      if (u == "ns") v /= 1e6; else if (u == "us") v /= 1e3; else if (u == "s") v *= 1e3
      printf "%.1f\n", v; exit }' "$out"
}

# Results table -------------------------------------------------------------

KB_TABLE=()

# kb_row SCENARIO CONNECTIONS KORVO_RPS P50 P99 ERRORS BASELINE_TPS RSS
kb_row() {
  local ratio="-"
  if [[ "$3" =~ ^[0-9.]+$ && "$7" =~ ^[0-9.]+$ ]] && [ "$7" != "0" ]; then
    ratio=$(awk -v a="$3" -v b="$7" 'BEGIN { printf "%.2f", a / b }')
  fi
  KB_TABLE+=("$(printf '%-28s %5s %10s %9s %9s %7s %12s %7s %8s' \
    "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$ratio" "$8")")
  kb_say "  ${KB_TABLE[-1]}"
}

kb_print_table() {
  printf '%-28s %5s %10s %9s %9s %7s %12s %7s %8s\n' \
    scenario conns "korvo/s" "p50 ms" "p99 ms" errors "baseline/s" ratio "RSS MiB"
  printf '%s\n' "${KB_TABLE[@]}"
}

# The login's peer, the npm @node-rs/argon2 package at the version pinned in
# bench/peer/package.json, installed into the build folder once. Sets
# KB_PEER_DIR, left empty (no peer figures) without node or npm.
kb_peer_install() {
  KB_PEER_DIR=
  command -v node >/dev/null && command -v npm >/dev/null || {
    NOTES+=("login: node or npm missing, so no @node-rs/argon2 figures")
    return 0
  }
  local dir=$KB_BUILD/peer
  mkdir -p "$dir"
  cp "$KB_BENCH_DIR/peer/package.json" "$KB_BENCH_DIR/peer/argon2_peer.mjs" "$dir/"
  local want
  want=$(node -p 'require(process.argv[1]).dependencies["@node-rs/argon2"]' "$dir/package.json")
  if [ "$(node -p 'try { require(process.argv[1]).version } catch { "" }' \
        "$dir/node_modules/@node-rs/argon2/package.json" 2>/dev/null)" != "$want" ]; then
    (cd "$dir" && npm install --no-package-lock --no-audit --no-fund --ignore-scripts --loglevel=error) >"$KB_TMP/peer-install.log" 2>&1 || {
      NOTES+=("login: npm install of @node-rs/argon2 failed (see peer-install.log), so no peer figures")
      return 0
    }
  fi
  KB_PEER_DIR=$dir
}

# kb_floor_note READ SENT HOP: what a one-row request at 1 connection cannot
# go below, from rows measured before: the rate of pgbench running the
# statements as the service sends them (SENT's baseline) and of one HTTP
# round trip (HOP's korvo-ws side), paid in turn. The note sets it beside
# READ and READ's baseline.
kb_floor_note() {
  local read base sent hop
  read=$(kb_median_of "$1" rps)
  base=$(kb_median_of "$1" tps)
  sent=$(kb_median_of "$2" tps)
  hop=$(kb_median_of "$3" rps)
  [ -n "$read" ] && [ -n "$base" ] && [ -n "$sent" ] && [ -n "$hop" ] || return 0
  NOTES+=("$(awk -v n="$1" -v r="$read" -v b="$base" -v s="$sent" -v h="$hop" 'BEGIN {
    f = 1 / (1 / s + 1 / h)
    printf "%s at 1: the floor, the statements as sent (%d/s) and an HTTP round trip (%d/s) in turn, is %d/s, %.2fx the baseline'"'"'s %d/s; korvo-ws %d/s is %.2f of it", n, s, h, f, f / b, b, r, r / f }')")
}

# kb_median_of NAME rps|tps: the median of the rounds of measure NAME at 1
# connection, korvo-ws (rps) or the baseline (tps); empty when not measured.
kb_median_of() {
  local f
  f=$KB_TMP/out.$(printf %s "$1" | tr -c "A-Za-z0-9" _).1.$2
  [ -s "$f" ] || return 0
  awk '{ print $1 }' "$f" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
