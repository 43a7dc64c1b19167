#!/usr/bin/env bash
# Installs the dependencies, builds, starts a throwaway PostgreSQL cluster and
# runs every test: once in the Release build, once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, the unit and HTTP tests
# under ThreadSanitizer, then each fuzz target for a few seconds
# (KORVO_FUZZ_SECONDS; skip the sanitizer builds and fuzzing with --fast).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sanitize=1
[ "${1:-}" = "--fast" ] && sanitize=0

scripts/install-deps.sh --test
[ -x scripts/install-web-tools.sh ] && scripts/install-web-tools.sh

# Tests on, whatever scripts/run.sh left in build/ (it builds the two
# programs only). Each sanitizer folder is built just before its tests.
scripts/build.sh build -DKORVO_TESTS=ON

cluster=$(mktemp -d /tmp/korvo-test-pg.XXXXXX)
repl=$(mktemp -d /tmp/korvo-test-repl.XXXXXX)
cleanup() {
  scripts/pg-cluster.sh stop "$cluster" || true
  scripts/pg-standbys.sh stop "$repl" || true
  rm -rf "$cluster" "$repl"
}
trap cleanup EXIT
port=$(scripts/pg-cluster.sh start "$cluster")
# A primary with two streaming standbys (the second one delayed), for the
# tests of reads from standbys.
read -r repl_primary repl_standby1 repl_standby2 < <(scripts/pg-standbys.sh start "$repl")
export KORVO_TEST_REPL_DIR=$repl
export KORVO_TEST_REPL_PORTS="$repl_primary $repl_standby1 $repl_standby2"
# The service's own role (no superuser) and the cluster's superuser, which
# tests use only for what needs it (making databases, roles, faults).
export KORVO_TEST_PARAMSDB="host=127.0.0.1 port=$port user=test dbname=test sslmode=disable"
export KORVO_TEST_ADMIN_PARAMSDB="host=127.0.0.1 port=$port user=postgres dbname=test sslmode=disable"
export PGHOST=127.0.0.1 PGPORT=$port PGUSER=test PGDATABASE=test
# The postgres session store's own role (deploy/session_role.sql), which
# "test" cannot reach.
export KORVO_TEST_STORE_ROLE=test_sessions

jobs=${KORVO_JOBS:-$(nproc)}
[ "$jobs" -gt 16 ] && jobs=16
# A test that fails is run once more before it counts as failed: a loaded
# machine can starve a browser or a timing-bound socket test, while a real
# fault fails both times. Every test that passed only on its second run is
# named, so that a flaky test is seen and fixed rather than hidden.
flaky=()
run_tests() {
  local dir=$1 timeout=$2
  shift 2
  if ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout "$timeout" "$@"; then
    return 0
  fi
  local failed_log="$dir/Testing/Temporary/LastTestsFailed.log"
  [ -f "$failed_log" ] || return 1
  local first
  first=$(cat "$failed_log")
  echo "== running the failed tests of $(basename "$dir") once more"
  local rc=0
  ctest --test-dir "$dir" -j"$jobs" --rerun-failed --output-on-failure --timeout "$timeout" || rc=1
  local line name
  while IFS= read -r line; do
    name=${line#*:}
    if [ $rc -eq 0 ] || ! grep -qxF "$line" "$failed_log"; then
      flaky+=("$(basename "$dir"): $name")
    fi
  done <<<"$first"
  return $rc
}

# A CI clone is thrown away after the run: there a sanitizer folder (a few
# GiB of instrumented test programs) goes once its tests have run, so that
# the run never holds more than one of them on the disk.
done_with() {
  [ "${CI:-}" = "true" ] && rm -rf "$1"
  return 0
}

status=0
echo "== tests (Release build)"
run_tests "$root/build" 300 || status=1
if [ $sanitize -eq 1 ]; then
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=ON
  echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests "$root/build-asan" 600 || status=1
  done_with "$root/build-asan"
  scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_TSAN=ON
  echo "== unit and HTTP tests (ThreadSanitizer build)"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_tests "$root/build-tsan" 600 -L 'unit|http' || status=1
  done_with "$root/build-tsan"
  echo "== fuzz (each target for a few seconds)"
  scripts/fuzz.sh "${KORVO_FUZZ_SECONDS:-3}" || status=1
fi
if [ ${#flaky[@]} -gt 0 ]; then
  echo "== tests that passed only on their second run (flaky: fix them)"
  printf '  %s\n' "${flaky[@]}"
fi
exit $status
