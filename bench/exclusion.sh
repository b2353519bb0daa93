#!/usr/bin/env bash
# Shows that an excluded sub-tree costs nothing of its own: twinsweep-scan on a
# tree, on the same tree with an exclusion that leaves out a large part of it,
# and on a copy of the tree (hard links, so no bytes are copied) from which
# that part was removed.  The last two must print the same groups and take the
# same time; the first is the cost with the part.
#
#   bench/exclusion.sh SCAN_BIN TREE [PATTERN]
#
# PATTERN (default "/d0[0-4]*/": the top-level folders d0000-d0499 of a tree
# of bench/gen_tree.py) is handed to --exclude.  RUNS timed runs each (default
# 5) after one untimed run; the median wall time is printed.  Exit status 1
# when the groups differ.
set -euo pipefail
scan=$1
tree=${2%/}
pattern=${3:-/d0[0-4]*/}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The pruned copy: every folder the pattern names at the top level is removed.
cp -al "$tree" "$work/pruned"
glob=${pattern#/}
glob=${glob%/}
removed=0
for d in "$work/pruned"/$glob; do
  [ -d "$d" ] || continue
  rm -rf "$d"
  removed=$((removed + 1))
done
files_all=$(find "$tree" -type f | wc -l)
files_left=$(find "$work/pruned" -type f | wc -l)

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
timed() {
  local out=$1
  shift
  "$scan" --no-cache "$@" > "$out" 2>/dev/null
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$scan" --no-cache "$@" > /dev/null 2>&1
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc
  done | median
}

t_all=$(timed "$work/all.txt" "$tree")
t_excluded=$(timed "$work/excluded.txt" --exclude "$pattern" "$tree")
t_pruned=$(timed "$work/pruned.txt" "$work/pruned")

printf '%-46s %10s %8s\n' "scan (no digest cache)" "files" "median s"
printf '%-46s %10d %8.3f\n' "whole tree" "$files_all" "$t_all"
printf '%-46s %10d %8.3f\n' "--exclude '$pattern' ($removed folders)" "$files_left" "$t_excluded"
printf '%-46s %10d %8.3f\n' "copy without those folders" "$files_left" "$t_pruned"

# The same groups (in any order), once the copy's paths are written as the tree's.
groups() {
  python3 -c 'import sys
groups = sorted(sorted(g.split("\n")) for g in sys.stdin.read().replace(sys.argv[1], sys.argv[2]).split("\n\n") if g.strip())
print(groups)' "$2" "$tree" < "$1"
}
if [ "$(groups "$work/excluded.txt" "$tree")" != "$(groups "$work/pruned.txt" "$work/pruned")" ]; then
  echo "the excluded scan and the scan of the copy found different groups" >&2
  exit 1
fi
echo "same groups with the exclusion as without the folders"
