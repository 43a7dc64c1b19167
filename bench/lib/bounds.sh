# The bounds of request bodies and of the admin port, as bench/faults cases
# "json", "chunked" and "admin": each prints one line of figures for the
# service at KB_SVC_PORT (its admin port KB_SVC_ADMIN). Sourced after
# common.sh, service.sh and measure.sh; `line` is the caller's.

# The gauge of the body budget, in bytes (0 when unreadable).
kb_budget_gauge() {
  curl -s -m 2 "http://127.0.0.1:$KB_SVC_ADMIN/metrics" |
    awk '$1 == "korvo_body_budget_bytes_in_use" { printf "%.0f", $2; found = 1 } END { if (!found) print 0 }'
}

# kb_post_many N ROUTE FILE OUT [curl options...]: N POSTs of FILE at once;
# their status codes, one a line, in OUT.
kb_post_many() {
  local n=$1 route=$2 file=$3 out=$4 i pids=()
  shift 4
  : >"$out"
  for i in $(seq 1 "$n"); do
    curl -s -m 120 -o /dev/null -w '%{http_code}\n' -X POST -H 'Content-Type: application/json' \
      "$@" --data-binary @"$file" "$(kb_url "$route")" >>"$out" 2>/dev/null &
    pids+=($!)
  done
  wait "${pids[@]}" || true
}

kb_codes() { sort "$1" | uniq -c | awk '{ printf "%s%s x%s", (NR > 1 ? ", " : ""), $2, $1 }'; }

# 1 and 8 bodies of 60 MiB "[0,0,...]" at once, to the anonymous login and
# to a logged-in PUT row ({"doc":[0,0,...]}): peak RSS above the idle one.
kb_bounds_json() {
  local who=$1 f=$KB_TMP/zeros.json g=$KB_TMP/zeros-row.json n route base rss figures=""
  if [ ! -s "$f" ]; then
    python3 -c 'import sys
n = 60 << 20
k = (n - 3) // 2
open(sys.argv[1], "w").write("[" + "0," * k + "0]")
k = (n - 11) // 2
open(sys.argv[2], "w").write("{\"doc\":[" + "0," * k + "0]}")' "$f" "$g"
  fi
  for route in /v1/l/login /v1/t/items; do
    local body=$f opts=()
    [ "$route" = /v1/t/items ] && body=$g opts=(-X PUT -H "Cookie: $KB_COOKIE")
    for n in 1 8; do
      sleep 1
      base=$(kb_rss_now)
      kb_rss_reset
      kb_post_many "$n" "$route" "$body" "$KB_TMP/json.codes" "${opts[@]}"
      rss=$(kb_rss_peak)
      figures+="$route x$n: RSS $base -> peak $rss MiB (+$((rss - base))), answers $(kb_codes "$KB_TMP/json.codes"); "
    done
  done
  line "json ($who): 60 MiB bodies of zeros: ${figures}serving after: $(serving)" \
    "(bound: peak under +160 MiB, and under the body budget + 64 MiB)"
}

# 32 chunked uploads of 60 MiB at 4 MiB/s each: RSS against the body
# budget's gauge, sampled every 100 ms, and RSS once they are over.
kb_bounds_chunked() {
  local who=$1 n=32 i pids=() base samples=$KB_TMP/chunked.samples
  sleep 1
  base=$(kb_rss_now)
  : >"$samples"
  (
    while :; do
      echo "$(awk '/^VmRSS:/ { print $2 * 1024 }' "/proc/$KB_SVC_PID/status") $(kb_budget_gauge)" >>"$samples"
      sleep 0.1
    done
  ) &
  local sampler=$!
  : >"$KB_TMP/chunked.codes"
  for i in $(seq 1 "$n"); do
    ( head -c $((60 << 20)) /dev/zero | tr '\0' ' ' |
      curl -s -m 60 --limit-rate 4M -o /dev/null -w '%{http_code}\n' -T - -X PUT \
        -H 'Transfer-Encoding: chunked' -H "Cookie: $KB_COOKIE" "$(kb_url /v1/t/items)" \
        >>"$KB_TMP/chunked.codes" 2>/dev/null ) &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  sleep 2
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  local after
  after=$(kb_rss_now)
  local figures
  figures=$(awk -v base="$base" '
    { rss = $1 / 1048576; g = $2 / 1048576
      if (rss > peak) peak = rss; if (g > gmax) gmax = g }
    END { growth = peak - base
          printf "RSS %d -> peak %.0f MiB (+%.0f), budget gauge peak %.0f MiB, growth/gauge %s",
            base, peak, growth, gmax, (gmax > 0 ? sprintf("%.2f", growth / gmax) : "-") }' "$samples")
  line "chunked ($who): $n uploads of 60 MiB at 4 MiB/s: $figures; RSS 2 s after: $after MiB;" \
    "answers $(kb_codes "$KB_TMP/chunked.codes"); serving after: $(serving)" \
    "(bound: RSS growth at most 1.25 x the gauge)"
}

# 64 clients of the admin port that send a request one byte every 4 s (and
# connect again when dropped), for 20 s; meanwhile GET /ready once a second.
kb_bounds_admin() {
  local who=$1 i pids=() probes=() t
  local end=$(( $(date +%s) + 20 ))
  for i in $(seq 1 64); do
    ( while [ "$(date +%s)" -lt "$end" ]; do
        timeout 12 bash -c '
          exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 0
          text=$'"'"'GET /ready HTTP/1.1\r\nHost: x\r\n\r\n'"'"'
          for ((i = 0; i < ${#text}; i++)); do
            printf "%s" "${text:i:1}" >&3 2>/dev/null || exit 0
            sleep 4
          done' _ "$KB_SVC_ADMIN" 2>/dev/null || true
        sleep 0.2
      done ) &
    pids+=($!)
  done
  sleep 5
  for i in 1 2 3 4 5 6 7 8 9 10; do
    probes+=("$(curl -s -m 5 -o /dev/null -w '%{http_code}/%{time_total}' "http://127.0.0.1:$KB_SVC_ADMIN/ready" || echo fail)")
    sleep 1
  done
  wait "${pids[@]}" 2>/dev/null || true
  t=$(printf '%s\n' "${probes[@]}" | awk -F/ '{ n++; if ($1 == 200) { ok++; if ($2 > max) max = $2 } }
    END { printf "%d of %d answered 200, the slowest of those in %.3f s", ok, n, max }')
  line "admin ($who): /ready with 64 clients sending a byte every 4 s: $t (status/seconds: ${probes[*]})" \
    "(bound: answered within 1 s)"
}
