#!/usr/bin/env bash
# Installs the build, run and test dependencies from Debian's packages.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libpq-dev libargon2-dev argon2 libsodium-dev python3-argon2 tzdata
  libtomlplusplus-dev libyaml-cpp-dev libctemplate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql postgresql-contrib wrk pgbouncer haproxy prometheus curl
  clang libclang-rt-dev
  zlib1g-dev libzstd-dev  # compressed answers: gzip (zlib) and zstd, streamed
  python3-requests        # tests: a real HTTP client that decodes gzip answers
)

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
