#!/usr/bin/env bash
# Builds the module: leaves it at build/librurir.so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh
cmake -S . -B build -G Ninja
ninja -C build ${JOBS:+-j"$JOBS"} rurir
echo "built: $(pwd)/build/librurir.so"
