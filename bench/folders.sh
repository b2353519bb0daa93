#!/usr/bin/env bash
# Times the folder step (identical and contained folders worked out from a
# scan's groups) and its memory against the scan's, on generated trees.
#
# Settings (environment):
#   TWINSWEEP_BENCH_DIR  where trees live (default /tmp/twinsweep-bench; shared with run.sh)
#   SCALE                file-count factor for the trees (default 1)
#   SEED                 generator seed (default 1)
#   PROFILES             trees to use (default "small folders"): small is 100,000 files with
#                        10% copies scattered; folders is 100,000 files, about half of them
#                        in copied sub-trees; "huge" is the small profile at ten times SCALE
#                        (1,000,000 files, opt-in)
#   RUNS                 folder steps timed after each scan (default 5)
#   BUILD_JOBS           parallel build jobs (default 2)
#   STEP_BIN             an already built twinsweep-folder-step to use instead of building one
# Each tree is scanned once (without the digest cache), then the step runs
# RUNS times on the scan's result; one line per tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
bench_dir=${TWINSWEEP_BENCH_DIR:-/tmp/twinsweep-bench}
scale=${SCALE:-1}
seed=${SEED:-1}
profiles=${PROFILES:-small folders}
runs=${RUNS:-5}
jobs=${BUILD_JOBS:-2}

"$repo/tools/setup.sh"
step=${STEP_BIN:-}
if [ -z "$step" ]; then
  cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTWINSWEEP_BUILD_APP=OFF -DTWINSWEEP_BUILD_TESTS=OFF > /dev/null
  cmake --build "$repo/build-bench" --target twinsweep-folder-step -j "$jobs"
  step="$repo/build-bench/bench/twinsweep-folder-step"
fi

mkdir -p "$bench_dir"
for profile in $profiles; do
  tree=$("$here/tree.sh" "$bench_dir" "$profile" "$scale" "$seed")
  printf '%s: ' "$profile"
  "$step" --runs "$runs" "$tree"
done
