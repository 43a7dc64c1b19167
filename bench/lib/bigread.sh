# The table "big" and reads of all of it: through the service (GET /v1/t/big)
# and through psql COPY of the same rows, a number of them at once. Sourced
# after cluster.sh and service.sh.

KB_BIG_ROWS=${BENCH_BIG_ROWS:-1000000}

# As the service's role, which owns the tables it serves.
kb_make_big_table() {
  kb_psql <<SQL
SET ROLE test;
DROP TABLE IF EXISTS big;
CREATE TABLE big (id serial, label varchar(80), qty int, at timestamptz);
INSERT INTO big (label, qty, at)
  SELECT 'label ' || g, g % 1000, timestamptz '2026-01-01 00:00:00+00' + g * interval '1 minute'
  FROM generate_series(1, $KB_BIG_ROWS) g;
RESET ROLE;
VACUUM ANALYZE big;
SQL
}

# kb_big_get OUT CONNECTIONS [PATH [CODING]]: that many GETs at once; sets
# KB_BIG_MS (until the last ended), KB_BIG_BYTES (of all bodies as sent) and
# KB_BIG_FAILED (transfers not 200 or cut). With CODING (gzip, zstd) the
# answers are asked for in it and decoded by curl as they arrive, as a client
# would (BENCH_BIG_DECODE=0: dropped as they come, for the service's share
# alone); the bytes are those on the wire.
kb_big_get() {
  local out=$1 c=$2 path=${3:-/v1/t/big} coding=${4:-} i pids=() t0 coded=()
  [ -n "$coding" ] && coded=(-H "Accept-Encoding: $coding")
  [ -n "$coding" ] && [ "${BENCH_BIG_DECODE:-1}" != 0 ] && coded+=(--compressed)
  t0=$(kb_now_ms)
  for i in $(seq 1 "$c"); do
    curl -s -o /dev/null "${coded[@]}" -H "Cookie: $KB_COOKIE" \
      -w '%{http_code} %{size_download}\n' \
      "$(kb_url "$path")" >"$out.$i" 2>/dev/null &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || echo "curl-failed 0" >>"$out.fail"; done
  KB_BIG_MS=$(( $(kb_now_ms) - t0 ))
  cat "$out".[0-9]* "$out.fail" 2>/dev/null >"$out" || true
  KB_BIG_BYTES=$(awk '{ b += $2 } END { print b + 0 }' "$out")
  KB_BIG_FAILED=$(awk '$1 != 200 { n++ } END { print n + 0 }' "$out")
}

# kb_big_copy CONNECTIONS: that many psql COPY of the same rows at once;
# sets KB_COPY_MS and KB_COPY_BYTES (of all outputs).
kb_big_copy() {
  local c=$1 i pids=() t0
  t0=$(kb_now_ms)
  for i in $(seq 1 "$c"); do
    psql "host=127.0.0.1 port=$KB_PG_PORT user=test dbname=test sslmode=disable" -X -q \
      -c "COPY (SELECT * FROM big) TO STDOUT" | wc -c >"$KB_TMP/copy.$i" &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  KB_COPY_MS=$(( $(kb_now_ms) - t0 ))
  KB_COPY_BYTES=$(cat "$KB_TMP"/copy.* | awk '{ b += $1 } END { print b + 0 }')
  rm -f "$KB_TMP"/copy.*
}

# Backends of the bench database other than the asking one.
kb_stray_backends() {
  kb_psql -c "SELECT count(*) FROM pg_stat_activity WHERE datname = 'test'
                AND backend_type = 'client backend' AND pid <> pg_backend_pid()"
}

# Waits up to 5 s for the stray backends to go; prints how many are left and
# after how many ms the count reached 0 ("-" when it did not).
kb_await_no_backends() {
  local t0 n i
  t0=$(kb_now_ms)
  for i in $(seq 1 100); do
    n=$(kb_stray_backends)
    if [ "$n" = 0 ]; then echo "0 $(( $(kb_now_ms) - t0 ))"; return; fi
    sleep 0.05
  done
  echo "$n -"
}
