#!/usr/bin/env bash
# Runs a command (a Windows program under Wine) with its output going through
# a file, then prints that output and exits with the command's status:
#   wine-run.sh COMMAND [ARGS...]
# Wine starts processes that live on after the program (its desktop, its
# services), and they keep the output they inherited open: a caller reading
# the program's output from a pipe, as ctest does, would wait for them forever.
set -u
log=$(mktemp) || exit 1
"$@" </dev/null >"$log" 2>&1
status=$?
cat "$log"
rm -f "$log"
exit "$status"
