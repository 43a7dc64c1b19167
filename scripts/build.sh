#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh [DIR [cmake options...]]   default DIR: build (Release)
# KORVO_JOBS caps the parallel jobs (default: the number of cores).
# With CI=true warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
opts=(-DCMAKE_BUILD_TYPE=Release)
[ "${CI:-}" = "true" ] && opts+=(-DKORVO_WERROR=ON)
cmake -S . -B "$dir" "${opts[@]}" "$@" >/dev/null
cmake --build "$dir" -j"${KORVO_JOBS:-$(nproc)}"
