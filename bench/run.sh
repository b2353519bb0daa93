#!/usr/bin/env bash
# Times twinsweep-scan (first scan, first scan writing the digest cache, rescan
# with the cache warm) against fdupes, jdupes, rdfind, rmlint and duff on the
# same generated trees and checks that every tool found the same groups.
#
# Settings (environment):
#   TWINSWEEP_BENCH_DIR  where trees and run outputs live (default /tmp/twinsweep-bench)
#   SCALE                file-count factor for the trees (default 1; 0.05 is a quick run)
#   SEED                 generator seed (default 1)
#   PROFILES             trees to use (default "small media mixed"); "huge" is the small
#                        profile at ten times SCALE (1,000,000 files and 5.4 GiB at SCALE=1:
#                        opt-in, it needs the disk space and a few minutes to generate);
#                        "huge-copies" is the copies profile at ten times SCALE (a million
#                        files, about 40% of them in groups; about 18 GB); "backup" a folder
#                        of 50,000 files of 512 bytes and its copy
#   TOOLS                tools to time (default "twinsweep cache-cold rescan listing fdupes jdupes rdfind rmlint duff";
#                        twinsweep: a scan without the digest cache; cache-cold: a first scan that
#                        writes the cache; rescan: a scan with the cache warm; listing: find listing
#                        every file with its size)
#   RUNS                 rounds of timed runs, one run of every tool each, after one untimed
#                        run of every tool (default 5)
#   TIMEOUT              seconds one run may take before the tool is given up (default 1800)
#   WINDOW_BIN           optional program that scans the folder given as its argument with
#                        the real window (offscreen) and exits; timed on the small and huge
#                        trees (twinsweep-window-scan also reports the fill of the tree)
#   BUILD_JOBS           parallel build jobs (default 2)
#   SCAN_BIN             an already built twinsweep-scan to time instead of building one
# Trees are kept and reused when profile, scale and seed match.  Exit status 1
# when a tool's groups differ from the expected ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
bench_dir=${TWINSWEEP_BENCH_DIR:-/tmp/twinsweep-bench}
scale=${SCALE:-1}
seed=${SEED:-1}
profiles=${PROFILES:-small media mixed}
tools=${TOOLS:-twinsweep cache-cold rescan listing fdupes jdupes rdfind rmlint duff}
runs=${RUNS:-5}
timeout=${TIMEOUT:-1800}
window_bin=${WINDOW_BIN:-}
jobs=${BUILD_JOBS:-2}

# Peers and /usr/bin/time (for max RSS); the build's own needs come from tools/setup.sh.
"$repo/tools/setup.sh"
"$repo/tools/apt-missing.sh" fdupes jdupes rdfind rmlint duff time python3

scan=${SCAN_BIN:-}
if [ -z "$scan" ]; then
  cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTWINSWEEP_BUILD_APP=OFF -DTWINSWEEP_BUILD_TESTS=OFF > /dev/null
  cmake --build "$repo/build-bench" --target twinsweep-scan -j "$jobs"
  scan="$repo/build-bench/cli/twinsweep-scan"
fi

mkdir -p "$bench_dir"
trees=()
for profile in $profiles; do
  tree=$("$here/tree.sh" "$bench_dir" "$profile" "$scale" "$seed")
  trees+=("$tree")
done

if [ -n "$window_bin" ] && [ ! -x "$window_bin" ]; then
  echo "WINDOW_BIN=$window_bin is not an executable program; the window row is skipped" >&2
  window_bin=""
fi

result="$bench_dir/results-$(date +%Y%m%d-%H%M%S).txt"
set +e
python3 "$here/measure.py" --scan "$scan" --work "$bench_dir/work" --runs "$runs" --timeout "$timeout" \
  --tools "$(echo $tools | tr ' ' ',')" ${window_bin:+--window "$window_bin"} "${trees[@]}" | tee "$result"
status=${PIPESTATUS[0]}
set -e
echo "table saved to $result" >&2
exit "$status"
