#!/usr/bin/env bash
# Installs the dependencies, builds, starts a throwaway PostgreSQL cluster and
# runs every test: once in the Release build and once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for
# a few seconds (KORVO_FUZZ_SECONDS; skip both with --fast).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sanitize=1
[ "${1:-}" = "--fast" ] && sanitize=0

scripts/install-deps.sh
[ -x scripts/install-web-tools.sh ] && scripts/install-web-tools.sh

scripts/build.sh build
if [ $sanitize -eq 1 ]; then
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=ON
fi

cluster=$(mktemp -d /tmp/korvo-test-pg.XXXXXX)
cleanup() { scripts/pg-cluster.sh stop "$cluster" || true; rm -rf "$cluster"; }
trap cleanup EXIT
port=$(scripts/pg-cluster.sh start "$cluster")
# The service's own role (no superuser) and the cluster's superuser, which
# tests use only for what needs it (making databases, roles, faults).
export KORVO_TEST_PARAMSDB="host=127.0.0.1 port=$port user=test dbname=test sslmode=disable"
export KORVO_TEST_ADMIN_PARAMSDB="host=127.0.0.1 port=$port user=postgres dbname=test sslmode=disable"
export PGHOST=127.0.0.1 PGPORT=$port PGUSER=test PGDATABASE=test

jobs=${KORVO_JOBS:-$(nproc)}
[ "$jobs" -gt 16 ] && jobs=16
# A test that fails is run once more before it counts as failed: a loaded
# machine can starve a browser or a timing-bound socket test. A real fault
# fails both times.
retry=(--repeat until-pass:2)
status=0
echo "== tests (Release build)"
ctest --test-dir "$root/build" -j"$jobs" "${retry[@]}" --output-on-failure --timeout 300 || status=1
if [ $sanitize -eq 1 ]; then
  echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-asan" -j"$jobs" "${retry[@]}" --output-on-failure --timeout 600 || status=1
  echo "== fuzz (each target for a few seconds)"
  scripts/fuzz.sh "${KORVO_FUZZ_SECONDS:-3}" || status=1
fi
exit $status
