#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh            the normal build (build/)
#   scripts/test.sh --all      every test in the AddressSanitizer build instead
#                              (build-asan/: one full build, not two, on CI's
#                              budget), the link and end-to-end tests with
#                              ThreadSanitizer (build-tsan/), each fuzz target
#                              for FUZZ_SECONDS (default 60), the packages
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test

jobs=$(nproc 2>/dev/null || echo 2)

build_and_test() {  # dir, extra cmake args..., -- ctest args...
  local dir=$1
  shift
  local cmake_args=() ctest_args=() targets=()
  while (($#)) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
  (($#)) && shift
  ctest_args=("$@")
  cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
  if ((${#ctest_args[@]} > 0)); then
    # Only some tests run here: only their programs (each test is the
    # program of its name, which names what it runs as a dependency).
    mapfile -t targets < <(cd "$dir" && ctest -N "${ctest_args[@]}" |
      sed -n 's/^ *Test *#[0-9]*: //p')
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
  (cd "$dir" && ctest --output-on-failure "${ctest_args[@]}")
}

if [[ ${1:-} != --all ]]; then
  build_and_test build
else
  build_and_test build-asan -DMAROVEL_SANITIZE=asan
  # The udev tests run under umockdev's preload library; they run in the
  # AddressSanitizer build above.
  build_and_test build-tsan -DMAROVEL_SANITIZE=tsan -- -L 'link|e2e' -LE udev

  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMAROVEL_SANITIZE=fuzz \
    -DMAROVEL_BUILD_TESTS=OFF >/dev/null
  mapfile -t fuzzers <build-fuzz/fuzz/fuzzers.txt  # as fuzz/CMakeLists.txt lists them
  cmake --build build-fuzz -j "$jobs" --target "${fuzzers[@]}"
  for fuzzer in "${fuzzers[@]}"; do
    name=${fuzzer%_fuzzer}
    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    scratch=$(mktemp -d)
    echo "fuzz: ${name}_fuzzer for ${FUZZ_SECONDS:-60} s"
    status=0
    build-fuzz/fuzz/${name}_fuzzer -max_total_time="${FUZZ_SECONDS:-60}" -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/${name}-" "$scratch" \
      "fuzz/corpus/$name" >"build-fuzz/${name}.log" 2>&1 || status=$?
    grep -E '^stat::(number_of_executed_units|new_units_added)' "build-fuzz/${name}.log" || true
    rm -rf "$scratch"
    if ((status != 0)); then
      tail -n 40 "build-fuzz/${name}.log" >&2
      echo "fuzz: ${name}_fuzzer found a failing input (build-fuzz/${name}-*)" >&2
      exit 1
    fi
  done
fi

if [[ ${1:-} == --all ]]; then
  # The Debian package from a clean build; as root (CI) it is also installed,
  # checked and removed again.
  if [[ $(id -u) -eq 0 ]]; then
    bash scripts/package.sh --install-check
  else
    bash scripts/package.sh
  fi
fi
