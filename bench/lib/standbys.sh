# The standbys group: a primary with two streaming standbys
# (scripts/pg-standbys.sh, no apply delay) and the load of GET one row on the
# primary with the reads on the standbys (ReadParams) against the reads on
# the primary alone. Sourced after common.sh, cluster.sh and service.sh.

kb_standbys_start() {
  KB_REPL_DIR=$KB_TMP/repl
  local ports
  ports=$("$KB_ROOT/scripts/pg-standbys.sh" start "$KB_REPL_DIR" 0) || kb_die "the standbys did not start"
  kb_on_exit kb_standbys_stop
  read -r KB_REPL_PRIMARY KB_REPL_S1 KB_REPL_S2 <<<"$ports"
  # Statements are not logged under load.
  for p in $KB_REPL_PRIMARY $KB_REPL_S1 $KB_REPL_S2; do
    psql "host=127.0.0.1 port=$p user=postgres dbname=postgres sslmode=disable" -X -q -tA \
      -c "ALTER SYSTEM SET log_statement = 'none'" -c "SELECT pg_reload_conf()" >/dev/null
  done
}

kb_standbys_stop() { "$KB_ROOT/scripts/pg-standbys.sh" stop "$KB_REPL_DIR" >/dev/null 2>&1 || true; }

# CPU ticks of a cluster's processes: the postmaster, the backends it has
# reaped (a connection per request makes them short-lived) and the live ones.
kb_cluster_ticks() {
  local pm t total
  pm=$(head -n 1 "$1/data/postmaster.pid")
  total=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$pm/stat")
  for t in $(pgrep -P "$pm"); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$t/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Transactions a server has ended so far in database test (read-only ones
# end in ROLLBACK).
kb_cluster_xacts() {
  psql "host=127.0.0.1 port=$1 user=postgres dbname=test sslmode=disable" -X -q -tA \
    -c "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = 'test'"
}

# kb_standbys_measure NAME CONNS: GET one row against the running service;
# a table row, and a note with the primary's share of the load.
kb_standbys_measure() {
  local name=$1 c=$2 hz pm_t0 s_t0 x0 sx0 secs
  hz=$(getconf CLK_TCK)
  pm_t0=$(kb_cluster_ticks "$KB_REPL_DIR/primary")
  s_t0=$(( $(kb_cluster_ticks "$KB_REPL_DIR/standby1") + $(kb_cluster_ticks "$KB_REPL_DIR/standby2") ))
  x0=$(kb_cluster_xacts "$KB_REPL_PRIMARY")
  sx0=$(( $(kb_cluster_xacts "$KB_REPL_S1") + $(kb_cluster_xacts "$KB_REPL_S2") ))
  kb_rss_reset
  kb_wrk "$KB_TMP/out.standbys.wrk" "$c" "$KB_SECONDS" get_row.lua /v1/t/items/x
  local rss
  rss=$(kb_rss_peak)
  kb_wrk_parse "$KB_TMP/out.standbys.wrk"
  secs=$KB_SECONDS
  local pm_cpu s_cpu xps sxps
  pm_cpu=$(( ($(kb_cluster_ticks "$KB_REPL_DIR/primary") - pm_t0) * 100 / hz / secs ))
  s_cpu=$(( ($(kb_cluster_ticks "$KB_REPL_DIR/standby1") + $(kb_cluster_ticks "$KB_REPL_DIR/standby2") - s_t0) * 100 / hz / secs ))
  xps=$(( ($(kb_cluster_xacts "$KB_REPL_PRIMARY") - x0) / secs ))
  sxps=$(( ($(kb_cluster_xacts "$KB_REPL_S1") + $(kb_cluster_xacts "$KB_REPL_S2") - sx0) / secs ))
  kb_row "$name" "$c" "$KB_W_RPS" "$KB_W_P50" "$KB_W_P99" "$KB_W_ERR" - "$rss"
  NOTES+=("$name at $c: the primary used $pm_cpu% of a core and ended $xps transactions/s; the standbys $s_cpu% and $sxps/s")
}
