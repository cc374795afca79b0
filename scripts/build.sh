#!/usr/bin/env bash
# The main command: installs what is missing, builds the module and the host
# program of our own (the plain RelWithDebInfo tree that scripts/test.sh also
# uses), and runs the program. Without a server it runs in demo mode on the
# demo driver (the scripted ODBC driver, no SQL engine). With RURIR_TEST_SERVER
# (or --server) it runs against that server through the pass-through library
# over FreeTDS; arguments go to the program (build/tests/hostprog/rurir_hostprog
# --help lists them). The module is left at build/librurir.so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRURIR_SANITIZE=OFF
ninja -C build ${JOBS:+-j"$JOBS"} rurir rurir_hostprog
echo "built: $(pwd)/build/librurir.so"
exec build/tests/hostprog/rurir_hostprog "$@"
