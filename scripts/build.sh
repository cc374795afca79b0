#!/usr/bin/env bash
# Builds the module: leaves it at build/librurir.so (the plain RelWithDebInfo
# tree that scripts/test.sh also uses).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRURIR_SANITIZE=OFF
ninja -C build ${JOBS:+-j"$JOBS"} rurir
echo "built: $(pwd)/build/librurir.so"
