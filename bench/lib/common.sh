# Shared helpers of bench/run and bench/faults: paths, messages, free ports,
# the scratch folder and the clean-up stack. Sourced, never run.
#
# Everything the harness starts listens on 127.0.0.1 only, and every load it
# puts on it is bounded in time.

KB_BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KB_ROOT=$(cd "$KB_BENCH_DIR/.." && pwd)
KB_BUILD=${KORVO_BENCH_BUILD:-$KB_ROOT/build-bench}
KB_PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
export KB_BENCH_DIR

kb_say() { printf '%s\n' "$*" >&2; }
kb_die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

kb_is_root() { [ "$(id -u)" -eq 0 ]; }

# Runs a command as the account that owns the bench's PostgreSQL cluster and
# PgBouncers: "postgres" when we are root (both refuse to run as root).
kb_as_owner() {
  if kb_is_root; then runuser -u postgres -- "$@"; else "$@"; fi
}

kb_port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A TCP port on 127.0.0.1 that nothing listens on right now.
kb_free_port() {
  local p tries
  for tries in $(seq 1 200); do
    p=$((20000 + RANDOM % 12000))
    kb_port_free "$p" && { echo "$p"; return 0; }
  done
  kb_die "no free port found"
}

# The scratch folder: every file the harness writes lives here, and it is
# removed at exit unless BENCH_KEEP=1.
kb_make_scratch() {
  KB_TMP=$(mktemp -d "${TMPDIR:-/tmp}/korvo-bench.XXXXXX")
  chmod 755 "$KB_TMP"
  kb_on_exit kb_remove_scratch
}

kb_remove_scratch() {
  if [ "${BENCH_KEEP:-0}" = "1" ]; then
    kb_say "bench: files kept in $KB_TMP"
  else
    rm -rf "$KB_TMP"
  fi
}

# Clean-up stack, run in reverse order at exit (also on Ctrl-C).
KB_EXIT_STACK=()
kb_on_exit() { KB_EXIT_STACK+=("$*"); }
kb_run_exit_stack() {
  local i
  for ((i = ${#KB_EXIT_STACK[@]} - 1; i >= 0; i--)); do
    eval "${KB_EXIT_STACK[$i]}" || true
  done
  KB_EXIT_STACK=()
}
trap kb_run_exit_stack EXIT
trap 'exit 130' INT TERM

# Builds the Release binaries unless BENCH_BUILD=0, then checks they exist.
kb_build() {
  if [ "${BENCH_BUILD:-1}" != "0" ]; then
    kb_say "bench: building $KB_BUILD (Release)"
    "$KB_ROOT/scripts/build.sh" "$KB_BUILD" >"${KB_TMP:-/tmp}/build.log" 2>&1 || {
      tail -n 30 "${KB_TMP:-/tmp}/build.log" >&2
      kb_die "the build failed (BENCH_BUILD=0 uses what $KB_BUILD holds)"
    }
  fi
  KB_KORVO_WS=${KORVO_WS_BINARY:-$KB_BUILD/korvo-ws}
  [ -x "$KB_KORVO_WS" ] || kb_die "no korvo-ws at $KB_KORVO_WS"
  KB_PASSWORD_BENCH=$KB_BUILD/bench/password_bench
}

kb_need_tools() {
  local t
  for t in "$@"; do command -v "$t" >/dev/null || kb_die "$t is not installed"; done
  [ -x "$KB_PG_BIN/pg_ctl" ] || kb_die "PostgreSQL server binaries not found"
}

# Seconds since the epoch with milliseconds, and a difference in ms.
# kb_wait_ready URL PID LOG WHAT: waits up to 10 s for URL to answer 200
# while PID lives; otherwise shows the end of LOG and dies naming WHAT.
kb_wait_ready() {
  local url=$1 pid=$2 log=$3 what=$4 n
  for n in $(seq 1 100); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$url")" = 200 ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  tail -n 20 "$log" >&2
  kb_die "$what"
}
kb_now_ms() { date +%s%3N; }

# A random password of letters and digits (no quoting needed anywhere).
kb_random_word() { head -c 1024 /dev/urandom | LC_ALL=C tr -dc "A-Za-z0-9" | cut -c "1-${1:-24}"; }
