#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in build-bench/ and runs them.
#   scripts/bench.sh                        every benchmark
#   scripts/bench.sh rx_latency idle_cost   only these
# Each prints its figures with the machine's load before and after, and the
# command that reproduces it. Timing figures are meant for an idle machine:
# run it when nothing else builds or tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh bench

cmake -S . -B build-bench -G Ninja -DMAROVEL_BUILD_BENCH=ON >/dev/null
mapfile -t all <build-bench/bench/benchmarks.txt  # as bench/CMakeLists.txt lists them
selected=("$@")
if ((${#selected[@]} == 0)); then
  selected=("${all[@]}")
fi
for name in "${selected[@]}"; do
  if [[ " ${all[*]} " != *" $name "* ]]; then
    echo "bench: no benchmark \"$name\"; there are: ${all[*]}" >&2
    exit 2
  fi
done

cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" --target "${selected[@]}"

echo "bench: machine at the start: $(uptime)"
for name in "${selected[@]}"; do
  build-bench/bench/"$name"
done
