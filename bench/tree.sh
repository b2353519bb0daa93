#!/usr/bin/env bash
# Prints the path of the generated tree PROFILE at SCALE and SEED under
# BENCH_DIR, generating it first when it is missing or unfinished.
#
#   tree.sh BENCH_DIR PROFILE SCALE SEED
#
# "huge" is the small profile at ten times SCALE, "huge-copies" the copies
# profile (a million files, about 40% of them in groups, at SCALE 1).  A tree is complete once its
# manifest (<tree>.manifest.json) exists; anything else at its path is removed
# and generated again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench_dir=$1 profile=$2 scale=$3 seed=$4
tree="$bench_dir/$profile-s$scale-seed$seed"
gen_profile=$profile gen_scale=$scale
if [ "$profile" = huge ] || [ "$profile" = huge-copies ]; then
  gen_profile=small
  [ "$profile" = huge-copies ] && gen_profile=copies
  gen_scale=$(python3 -c "import sys; print('%g' % (10 * float(sys.argv[1])))" "$scale")
fi
if [ ! -f "$tree.manifest.json" ]; then
  rm -rf "$tree"
  python3 "$here/gen_tree.py" "$gen_profile" "$tree" --scale "$gen_scale" --seed "$seed" >&2
fi
echo "$tree"
