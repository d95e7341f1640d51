#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh            the normal build (build/)
#   scripts/test.sh --all      also the sanitizer builds (build-asan/, build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)

build_and_test() {  # dir, extra cmake args..., -- ctest args...
  local dir=$1
  shift
  local cmake_args=() ctest_args=()
  while (($#)) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
  (($#)) && shift
  ctest_args=("$@")
  cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure "${ctest_args[@]}")
}

build_and_test build

if [[ ${1:-} == --all ]]; then
  build_and_test build-asan -DMAROVEL_SANITIZE=asan
  build_and_test build-tsan -DMAROVEL_SANITIZE=tsan -- -L 'link|e2e'
fi
