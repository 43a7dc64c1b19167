#!/usr/bin/env bash
# A private PostgreSQL cluster in a folder of its own, on 127.0.0.1 only, with
# the superuser "postgres" (for administration and tests' setup), the database
# "test", and the role "test" that the service connects as: no superuser, set
# up by deploy/role.sql (statement_timeout 30s, cannot end or cancel other
# backends, may create and so own tables); and the role "test_sessions" of
# the postgres session store with its schema korvo_private, out of the
# reach of "test" (deploy/session_role.sql). Trust authentication on loopback:
# it is for development and tests.
#
#   scripts/pg-cluster.sh start DIR [PORT]   create on first use, start; prints the port
#   scripts/pg-cluster.sh stop DIR
#   scripts/pg-cluster.sh port DIR           the port of a running cluster
#
# initdb refuses to run as root, so as root the cluster belongs to the
# unprivileged "postgres" account that Debian's package creates.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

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
    fresh=0
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      fresh=1
      as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
    fi
    port=${3:-}
    if [ -z "$port" ]; then port=$(free_port); elif ! port_free "$port"; then echo "pg-cluster: port $port is taken" >&2; exit 3; fi
    as_owner mkdir -p "$dir/sock"
    echo "$port" | as_owner tee "$dir/port" >/dev/null
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/sock -c max_connections=500 -c fsync=off -c shared_preload_libraries=pg_stat_statements" \
      start >/dev/null || { tail -n 20 "$dir/server.log" >&2; exit 1; }
    admin() { "$bindir/psql" -X -h 127.0.0.1 -p "$port" -U postgres -q -v ON_ERROR_STOP=1 "$@"; }
    if ! admin -d postgres -tA -c "SELECT 1" >/dev/null 2>&1; then
      echo "pg-cluster: $dir was made when \"test\" was its superuser; to get the" \
        "superuser \"postgres\" and the unprivileged role \"test\", stop it and remove the folder:" \
        "$0 stop $dir && rm -rf $dir" >&2
      exit 1
    fi
    if [ $fresh -eq 1 ]; then
      # template1 first: the test databases made from it inherit the grants.
      for db in template1 postgres; do
        admin -d "$db" -v role=test -v statement_timeout=30s -f "$here/../deploy/role.sql" >/dev/null
      done
    fi
    if ! admin -d postgres -tA -c "SELECT 1 FROM pg_database WHERE datname = 'test'" | grep -q 1; then
      admin -d postgres -c "CREATE DATABASE test" >/dev/null
      admin -d test -v role=test -v statement_timeout=30s -f "$here/../deploy/role.sql" >/dev/null
    fi
    # The session store's own role and schema, on every start: a cluster
    # made before they existed gets them too (and loses the old table).
    for db in template1 postgres test; do
      admin -d "$db" -v role=test_sessions -v handlers=test -f "$here/../deploy/session_role.sql" >/dev/null
    done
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
