#!/usr/bin/env bash
# Runs every test: installs missing packages, builds and runs the whole suite
# plainly (build/) and under AddressSanitizer + UndefinedBehaviorSanitizer with
# leak detection (build-asan/, a Debug build so that the debug asserts and
# their death tests run too), the threaded tests under ThreadSanitizer
# (build-tsan/, only what they need: tests/CMakeLists.txt's RURIR_TSAN_TESTS),
# then the benchmark smoke run. Every phase runs
# even when an earlier one failed; exits non-zero on any failure. JOBS=n
# limits the build's and the tests' parallelism.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh || exit 1

start=$(date +%s)
build_jobs=(${JOBS:+-j"$JOBS"})
test_jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
failed=()

plain() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRURIR_SANITIZE=OFF &&
    ninja -C build "${build_jobs[@]}" &&
    (cd build && ctest -j"$test_jobs" --output-on-failure)
}

sanitized() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRURIR_SANITIZE=ON &&
    ninja -C build-asan "${build_jobs[@]}" &&
    (
      cd build-asan &&
        ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest -j"$test_jobs" --output-on-failure
    )
}

threads() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRURIR_SANITIZE=OFF -DRURIR_TSAN=ON &&
    ninja -C build-tsan "${build_jobs[@]}" &&
    (cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j"$test_jobs" -L tsan --no-tests=error --output-on-failure)
}

bench_smoke() {
  build/bench/rurir_bench --benchmark_min_time=0.001 --benchmark_filter=. >/dev/null
}

echo "== plain build and tests (build/)"
plain || failed+=("plain build/tests")
echo "== sanitizer build and tests (build-asan/)"
sanitized || failed+=("sanitizer build/tests")
echo "== threaded tests under ThreadSanitizer (build-tsan/)"
threads || failed+=("ThreadSanitizer build/tests")
echo "== benchmark smoke run"
bench_smoke || failed+=("benchmark smoke run")

elapsed=$(( $(date +%s) - start ))
if [ ${#failed[@]} -ne 0 ]; then
  echo "== FAILED after ${elapsed} s: ${failed[*]}"
  exit 1
fi
echo "== all tests passed in ${elapsed} s"
