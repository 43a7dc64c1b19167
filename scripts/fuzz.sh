#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while over its seeds in
# fuzz/corpus/<target>/.
#   scripts/fuzz.sh [SECONDS [TARGET...]]    default: 3 seconds, every target
# New inputs go to build-fuzz/corpus/<target>/, a failing input to
# build-fuzz/artifacts/. Exit status 1 when any target found a fault.
# KORVO_JOBS caps the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3}
shift || true

# The vendored Argon2 sources are C: they take the same instrumentation.
opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      -DKORVO_FUZZ=ON -DKORVO_TESTS=OFF)
[ "${CI:-}" = "true" ] && opts+=(-DKORVO_WERROR=ON)
cmake -S . -B build-fuzz "${opts[@]}" >/dev/null
cmake --build build-fuzz --target fuzz -j"${KORVO_JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
mkdir -p build-fuzz/artifacts
status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  # -timeout: an input that takes seconds is a fault too (a parser
  # quadratic in its input); -rss_limit_mb: so is one that takes gigabytes.
  if build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=0 -artifact_prefix="build-fuzz/artifacts/$t-" \
      "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -o 'DONE.*\|Done [0-9]* runs.*' "build-fuzz/$t.log" | tail -n 1)"
  else
    echo "fuzz $t: FAILED (build-fuzz/$t.log)" >&2
    tail -n 30 "build-fuzz/$t.log" >&2
    status=1
  fi
done
exit $status
