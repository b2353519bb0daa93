#!/usr/bin/env bash
# Times Delete Checked through the real window (offscreen) on 1,000 and 10,000
# generated pairs of equal files and prints the time per moved file for both,
# and their ratio (the cost per file must not grow with the number of files);
# then the same for Replace Checked with Links on fresh trees of the same sizes.
# Then times saving and opening results files (see results_rows at the end):
# wall clock and the processor time the program used, which on a busy shared
# machine says more.
# Settings: TWINSWEEP_BENCH_DIR (work folder, default /tmp/twinsweep-bench),
# SIZES (default "1000 10000"), DELETE_BIN (an already built twinsweep-window-delete),
# RESULTS_FILES (default 1000000; 0 leaves the row of generated files out),
# RESULTS_BIN (an already built twinsweep-results-bench), RESULTS_HUGE (default 1;
# 0 leaves the million-file tree's results out), SCAN_BIN (an already built twinsweep-scan).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${TWINSWEEP_BENCH_DIR:-/tmp/twinsweep-bench}/delete
sizes=${SIZES:-1000 10000}
bin=${DELETE_BIN:-}
results_files=${RESULTS_FILES:-1000000}
results_bin=${RESULTS_BIN:-}
if [ -z "$bin" ] || { [ -z "$results_bin" ] && [ "$results_files" != 0 ]; }; then
  tools/setup.sh
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWINSWEEP_BUILD_TESTS=OFF >/dev/null
  cmake --build build-bench --target twinsweep-window-delete twinsweep-results-bench >/dev/null
  bin=${bin:-build-bench/tools/twinsweep-window-delete}
  results_bin=${results_bin:-build-bench/tools/twinsweep-results-bench}
fi
export QT_QPA_PLATFORM=offscreen
# Pair i: tree/a/i.txt (older, stays) and tree/b/i.txt (its copy, acted on).
make_tree() {
  rm -rf "$1"
  mkdir -p "$1/tree/a" "$1/tree/b" "$1/home"
  python3 - "$1/tree" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    data = ("pair %d\n" % i).encode() * 16
    for side, stamp in (("a", 1_600_000_000), ("b", 1_700_000_000)):
        p = os.path.join(root, side, "%d.txt" % i)
        with open(p, "wb") as f:
            f.write(data)
        os.utime(p, (stamp, stamp))
PY
}
for action in move link; do
  declare -A perfile=()
  flag=; [ "$action" = link ] && flag=--link
  for n in $sizes; do
    make_tree "$work/$action-$n" "$n"
    out=$(HOME="$work/$action-$n/home" XDG_DATA_HOME="$work/$action-$n/home/data" "$bin" $flag "$work/$action-$n/tree" "$work/$action-$n/trash" 2>"$work/$action-$n/messages.txt" | tail -n 1)
    echo "$action, $n pairs: $out"
    perfile[$n]=$(sed -E 's/.* ([0-9.]+) ms per file/\1/' <<<"$out")
  done
  set -- $sizes
  if [ $# -ge 2 ]; then
    python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print('%s: per-file time at %s pairs / at %s pairs: %.2f' % (sys.argv[5], sys.argv[4], sys.argv[3], b / a))" \
      "${perfile[$1]}" "${perfile[$2]}" "$1" "$2" "$action"
  fi
  rm -rf "$work/$action-"*
done

# ---- Results files: Save Results and Open Results ------------------------------
# Times twinsweep-results-bench (3 runs each) on the results of the
# million-file tree (bench/tree.sh's huge profile, made when missing, scanned
# once with twinsweep-scan --save-results and kept; RESULTS_HUGE=0 leaves it
# out) and on RESULTS_FILES generated files that are all copies (pairs: the
# most a tree of that many files can give).
results_rows() {
  [ "$results_files" != 0 ] || [ "${RESULTS_HUGE:-1}" != 0 ] || return 0
  mkdir -p "$work/results"
  if [ "${RESULTS_HUGE:-1}" != 0 ]; then
    local scan=${SCAN_BIN:-build-bench/cli/twinsweep-scan} tree saved="$work/results/huge-s1-seed1.json"
    if [ -z "${SCAN_BIN:-}" ] || [ -z "$results_bin" ]; then
      [ -d build-bench ] || cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWINSWEEP_BUILD_TESTS=OFF >/dev/null
      cmake --build build-bench --target twinsweep-scan twinsweep-results-bench >/dev/null
      results_bin=${results_bin:-build-bench/tools/twinsweep-results-bench}
    fi
    tree=$(bench/tree.sh "${TWINSWEEP_BENCH_DIR:-/tmp/twinsweep-bench}" huge 1 1)
    if [ ! -f "$saved" ] || [ "$tree.manifest.json" -nt "$saved" ]; then
      "$scan" --no-cache --save-results "$saved" "$tree" >/dev/null
    fi
    echo "the million-file tree's results:"
    "$results_bin" --file "$saved" 3
  fi
  if [ "$results_files" != 0 ]; then
    echo "$results_files files, all copies:"
    "$results_bin" "$work/results" "$results_files" 3
  fi
}
results_rows
