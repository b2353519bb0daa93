#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite,
# once normally and once under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWINSWEEP_BUILD_APP=ON -DTWINSWEEP_SANITIZE=OFF
cmake --build build
ctest --test-dir build --output-on-failure -j2

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTWINSWEEP_SANITIZE=ON -DTWINSWEEP_BUILD_APP=ON
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j2

# The Windows build, the window included: Qt for Windows is built first when missing.
TWINSWEEP_WIN_QT=${TWINSWEEP_WIN_QT:-build} tools/wine-test.sh
