#!/usr/bin/env bash
# Installs what is missing, builds Twinsweep and starts it.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWINSWEEP_BUILD_TESTS=OFF
cmake --build build-release
exec build-release/app/twinsweep "$@"
