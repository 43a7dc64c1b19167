#!/usr/bin/env bash
# A private PostgreSQL cluster in a folder of its own, on 127.0.0.1 only, with
# the superuser role "test" and the database "test".
#
#   scripts/pg-cluster.sh start DIR [PORT]   create on first use, start; prints the port
#   scripts/pg-cluster.sh stop DIR
#   scripts/pg-cluster.sh port DIR           the port of a running cluster
#
# initdb refuses to run as root, so as root the cluster belongs to the
# unprivileged "postgres" account that Debian's package creates.
set -euo pipefail

cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|port DIR [PORT]" >&2; exit 2; }

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/initdb" ] || { echo "pg-cluster: PostgreSQL server binaries not found; run scripts/install-deps.sh" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local p
  for p in $(seq 15432 16431; seq 25432 26431); do
    port_free "$p" && { echo "$p"; return 0; }
  done
  return 1
}

running() { [ -f "$dir/data/postmaster.pid" ] && as_owner "$bindir/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; }

case "$cmd" in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if running; then cat "$dir/port"; exit 0; fi
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      as_owner "$bindir/initdb" -D "$dir/data" -U test --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
    fi
    port=${3:-}
    if [ -z "$port" ]; then port=$(free_port); elif ! port_free "$port"; then echo "pg-cluster: port $port is taken" >&2; exit 3; fi
    as_owner mkdir -p "$dir/sock"
    echo "$port" | as_owner tee "$dir/port" >/dev/null
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/sock -c max_connections=500 -c fsync=off -c shared_preload_libraries=pg_stat_statements" \
      start >/dev/null || { tail -n 20 "$dir/server.log" >&2; exit 1; }
    if ! as_owner "$bindir/psql" -h 127.0.0.1 -p "$port" -U test -d postgres -tAq \
        -c "SELECT 1 FROM pg_database WHERE datname = 'test'" | grep -q 1; then
      as_owner "$bindir/psql" -h 127.0.0.1 -p "$port" -U test -d postgres -q -c "CREATE DATABASE test" >/dev/null
    fi
    echo "$port"
    ;;
  stop)
    [ -d "$dir/data" ] || exit 0
    if running; then as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null; fi
    ;;
  port)
    running && cat "$dir/port"
    ;;
  *) echo "usage: $0 start|stop|port DIR [PORT]" >&2; exit 2 ;;
esac
