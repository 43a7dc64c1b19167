#!/usr/bin/env bash
# Installs what serving needs, builds korvo-ws and korvo (no tests: that is
# scripts/test.sh), starts the private PostgreSQL cluster kept
# in .pgdata/ (created on first use, 127.0.0.1 only, database "test"), makes
# sure the tables dbuser and items (the examples of README.md and docs/api.md, examples/items.sql)
# exist, and runs korvo-ws in the foreground with conf/app.conf, which serves
# on 127.0.0.1:8080 only: this machine can reach it, others cannot. To open it
# to others, set HTTPAddr in conf/app.conf (empty: every interface) after
# reading the security notes in README.md. The service connects as the role "test", which is no
# superuser (deploy/role.sql: statement_timeout 30s, cannot end or cancel
# other backends) and owns dbuser; the superuser is "postgres".
#
# The cluster listens on 5432, which the default paramsdb reaches. When 5432
# is taken it takes a free port and this script writes config.json here with
# the matching paramsdb. Stop the cluster with: scripts/pg-cluster.sh stop .pgdata
#
# For SessionStore = postgres in conf/app.conf the store connects as its own
# role "test_sessions", which "test" cannot reach (deploy/session_role.sql):
#   SessionStoreParams = host=127.0.0.1 port=PORT user=test_sessions dbname=test
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The two programs only. A build folder configured with the tests keeps them
# configured (a developer's ctest still finds them); a fresh one has none.
tests=OFF
if [ -f build/CMakeCache.txt ] && grep -q '^KORVO_TESTS:BOOL=ON' build/CMakeCache.txt; then tests=ON; fi
opts=(-DCMAKE_BUILD_TYPE=Release -DKORVO_TESTS=$tests)
[ "${CI:-}" = "true" ] && opts+=(-DKORVO_WERROR=ON)
mkdir -p build
log=build/run-build.log
echo "run.sh: building korvo-ws and korvo (log: $log)" >&2
if ! { cmake -S . -B build "${opts[@]}" &&
       cmake --build build -j"${KORVO_JOBS:-$(nproc)}" --target korvo_programs; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run.sh: the build failed; the whole log is $log" >&2
  exit 1
fi

marker='"written_by": "scripts/run.sh"'
port=$(scripts/pg-cluster.sh port .pgdata || true)
if [ -z "$port" ]; then
  port=$(scripts/pg-cluster.sh start .pgdata 5432 2>/dev/null || scripts/pg-cluster.sh start .pgdata)
fi
if [ "$port" = "5432" ]; then
  if [ -f config.json ] && grep -q "$marker" config.json; then rm -f config.json; fi
else
  if [ -f config.json ] && ! grep -q "$marker" config.json; then
    echo "run.sh: the cluster is on port $port, but config.json is not ours; leaving it alone" >&2
  else
    cat > config.json <<JSON
{
  $marker,
  "driverdb": "postgres",
  "paramsdb": "host=127.0.0.1 port=$port user=test dbname=test sslmode=disable"
}
JSON
    echo "run.sh: port 5432 is taken; the cluster listens on $port (see config.json)" >&2
  fi
fi

db="host=127.0.0.1 port=$port user=test dbname=test"
# Quiet when the tables exist already (no "already exists, skipping").
export PGOPTIONS="-c client_min_messages=warning"
psql "$db" -X -q -v ON_ERROR_STOP=1 -c \
  "CREATE TABLE IF NOT EXISTS dbuser (id serial primary key, login varchar(255) unique not null, password varchar(255))" >/dev/null
# The README's example table, with three rows the first time.
psql "$db" -X -q -v ON_ERROR_STOP=1 -f examples/items.sql >/dev/null

if grep -qiE '^[[:space:]]*SessionStore[[:space:]]*=[[:space:]]*postgres' conf/app.conf &&
  ! grep -qiE '^[[:space:]]*SessionStoreParams' conf/app.conf; then
  echo "run.sh: SessionStore = postgres needs SessionStoreParams = host=127.0.0.1 port=$port user=test_sessions dbname=test in conf/app.conf" >&2
fi
exec build/korvo-ws
