#!/usr/bin/env bash
# Runs every test: installs missing packages, builds and runs the whole suite
# plainly (build/) and under AddressSanitizer + UndefinedBehaviorSanitizer with
# leak detection (build-asan/), then the benchmark smoke run. Exits non-zero on
# any failure. JOBS=n limits the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh

start=$(date +%s)
build_jobs=(${JOBS:+-j"$JOBS"})

echo "== plain build and tests (build/)"
cmake -S . -B build -G Ninja
ninja -C build "${build_jobs[@]}"
(cd build && ctest -j8 --output-on-failure)

echo "== sanitizer build and tests (build-asan/)"
cmake -S . -B build-asan -G Ninja -DRURIR_SANITIZE=ON
ninja -C build-asan "${build_jobs[@]}"
(
  cd build-asan
  export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest -j8 --output-on-failure
)

echo "== benchmark smoke run"
build/bench/rurir_bench --benchmark_min_time=0.001 --benchmark_filter=. >/dev/null

echo "== all tests passed in $(( $(date +%s) - start )) s"
