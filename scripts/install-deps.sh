#!/usr/bin/env bash
# Installs the dependencies from Debian's packages.
#   scripts/install-deps.sh          what building and serving need (run.sh)
#   scripts/install-deps.sh --test   that, and what the tests, benches and
#                                    fuzz targets need (test.sh)
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

# Build and serve: the compiler and CMake, the libraries korvo-ws and korvo
# link, PostgreSQL for the private cluster, curl for the first calls.
# libbenchmark-dev is here because configuring finds it for bench/.
packages=(
  g++ cmake make pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libpq-dev libargon2-dev tzdata
  libtomlplusplus-dev libyaml-cpp-dev libctemplate-dev libbenchmark-dev
  libisal-dev libzstd-dev  # compressed answers: gzip (ISA-L) and zstd, streamed
  postgresql curl
)
if [ "${1:-}" = "--test" ]; then
  # Tests (gtest, peers of the hash and settings formats, PgBouncer and
  # HAProxy in front of the service, promtool for /metrics), benches (wrk)
  # and fuzzing (clang's libFuzzer).
  packages+=(
    argon2 libsodium-dev python3-argon2
    libgtest-dev libgmock-dev
    postgresql-contrib wrk pgbouncer haproxy prometheus
    clang libclang-rt-dev
    python3-requests  # a real HTTP client that decodes gzip answers
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
