#!/usr/bin/env bash
# A primary with two streaming standbys on one machine, for the tests and the
# bench of reads from standbys. The primary is a cluster of pg-cluster.sh (its
# roles and its database "test"); each standby is a pg_basebackup -R copy of
# it that replays its WAL. The second one applies what it receives only after
# a delay (recovery_min_apply_delay), so that its lag can be seen. Every
# statement is logged on all three (log_statement=all), so a test can tell
# which server ran a read.
#
#   scripts/pg-standbys.sh start DIR [DELAY]  create on first use, start; prints
#                                             "PRIMARY_PORT STANDBY1_PORT STANDBY2_PORT"
#   scripts/pg-standbys.sh stop DIR
#
# DELAY is the second standby's apply delay (0 for none; default 1h: what it shows stays
# as it was when it started, for as long as a test run lasts). The tables
# repl_items(id serial, label text) and dbuser exist in the database "test"
# on all three from the start, so that the delayed standby has them too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [DELAY]" >&2; exit 2; }
delay=${3:-1h}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/pg_basebackup" ] || { echo "pg-standbys: PostgreSQL server binaries not found; run scripts/install-deps.sh" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  for p in $(seq 16432 17431); do
    port_free "$p" && { echo "$p"; return 0; }
  done
  return 1
}
running() { [ -f "$1/data/postmaster.pid" ] && as_owner "$bindir/pg_ctl" -D "$1/data" status >/dev/null 2>&1; }

start_standby() {
  local sdir=$1 primary_port=$2 extra=$3
  if running "$sdir"; then cat "$sdir/port"; return 0; fi
  mkdir -p "$sdir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$sdir"
  if [ ! -f "$sdir/data/PG_VERSION" ]; then
    as_owner "$bindir/pg_basebackup" -h 127.0.0.1 -p "$primary_port" -U postgres \
      -D "$sdir/data" -R -X stream -c fast >"$sdir/basebackup.log" 2>&1 \
      || { cat "$sdir/basebackup.log" >&2; exit 1; }
  fi
  local port
  port=$(free_port)
  as_owner mkdir -p "$sdir/sock"
  echo "$port" | as_owner tee "$sdir/port" >/dev/null
  as_owner "$bindir/pg_ctl" -D "$sdir/data" -l "$sdir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $sdir/sock -c max_connections=500 -c fsync=off -c hot_standby=on -c log_statement=all $extra" \
    start >/dev/null || { tail -n 20 "$sdir/server.log" >&2; exit 1; }
  echo "$port"
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    # The servers run as "postgres" when we are root: it must reach its folders.
    [ "$(id -u)" -eq 0 ] && chmod a+rx "$dir"
    primary=$("$here/pg-cluster.sh" start "$dir/primary")
    psql_admin() { "$bindir/psql" -X -h 127.0.0.1 -p "$primary" -U postgres -q -v ON_ERROR_STOP=1 "$@"; }
    psql_admin -d postgres -c "ALTER SYSTEM SET log_statement = 'all'" -c "SELECT pg_reload_conf()" >/dev/null
    if [ ! -f "$dir/standby1/data/PG_VERSION" ]; then
      psql_admin -d test -c "CREATE TABLE IF NOT EXISTS repl_items (id serial PRIMARY KEY, label text)" \
        -c "ALTER TABLE repl_items OWNER TO test" \
        -c "CREATE TABLE IF NOT EXISTS dbuser (id serial PRIMARY KEY, login varchar(255) UNIQUE NOT NULL, password varchar(255))" \
        -c "ALTER TABLE dbuser OWNER TO test" >/dev/null
    fi
    s1=$(start_standby "$dir/standby1" "$primary" "")
    s2=$(start_standby "$dir/standby2" "$primary" "")
    # The delay is set once the standby is consistent: a commit record that
    # came with the base backup would otherwise hold its start for the delay.
    sq() { "$bindir/psql" -X -h 127.0.0.1 -p "$s2" -U postgres -d postgres -tAq -v ON_ERROR_STOP=1 "$@"; }
    if [ "$delay" != 0 ] && [ "$(sq -c "SHOW recovery_min_apply_delay")" = "0" ]; then
      sq -c "ALTER SYSTEM SET recovery_min_apply_delay = '$delay'" -c "SELECT pg_reload_conf()" >/dev/null
      for _ in $(seq 1 100); do
        [ "$(sq -c "SHOW recovery_min_apply_delay")" != "0" ] && break
        sleep 0.1
      done
    fi
    echo "$primary $s1 $s2"
    ;;
  stop)
    dir=$(cd "$dir" 2>/dev/null && pwd) || exit 0
    for s in standby2 standby1; do
      if running "$dir/$s"; then as_owner "$bindir/pg_ctl" -D "$dir/$s/data" -m fast -w stop >/dev/null; fi
    done
    "$here/pg-cluster.sh" stop "$dir/primary"
    ;;
  *) echo "usage: $0 start|stop DIR [DELAY]" >&2; exit 2 ;;
esac
