#!/usr/bin/env bash
# Cross-builds the program and the Windows test suites for 64-bit Windows with
# Debian's mingw-w64 (POSIX threads variant) and runs them under Wine.
# Installs what is missing first.  Exit status 0 only when every suite passed.
#
# With Qt for Windows (tools/build-qt-mingw.sh) the window, its suites and the
# zip are built too (into build-win-qt); without it only the engine and its
# suites (into build-win).  TWINSWEEP_WIN_QT chooses:
#   auto   (default here; test.sh passes build) use Qt when it is built already
#   build  build Qt first when it is missing (about 15 min of 2 idle cores)
#   off    leave the window out
set -euo pipefail
cd "$(dirname "$0")/.."

tools/apt-missing.sh cmake ninja-build g++-mingw-w64-x86-64-posix wine64 googletest

# Wine names the files it makes in the locale's character set: without UTF-8
# (a bare machine sets no locale at all) names beyond ASCII cannot be made,
# and the suites that use them fail.
case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

qt=""
case "${TWINSWEEP_WIN_QT:-auto}" in
  auto) qt=$(tools/build-qt-mingw.sh --check) || qt="" ;;
  build) qt=$(tools/build-qt-mingw.sh) ;;
  off) ;;
  *) echo "TWINSWEEP_WIN_QT: auto, build or off" >&2; exit 2 ;;
esac

if [ -n "$qt" ]; then
  build=build-win-qt
  with_qt=(-DTWINSWEEP_BUILD_APP=ON -DTWINSWEEP_QT_PREFIX="$qt")
else
  build=build-win
  with_qt=(-DTWINSWEEP_BUILD_APP=OFF)
  echo "Qt for Windows is not built (tools/build-qt-mingw.sh): the window is left out"
fi
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-posix.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${with_qt[@]}" \
  -DTWINSWEEP_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DTWINSWEEP_WINE64="$wine64" \
  -DTWINSWEEP_WIN_SHARED_GUI_SUITES=ON
cmake --build "$build" -j2

# A 64-bit prefix of our own, made once (about 10 seconds); console programs need no display.
export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export DISPLAY=
# A zone with summer time, so that local-time conversions are not the identity.
export TZ=Europe/Berlin
# Wine's Recycle Bin is the freedesktop.org trash under XDG_DATA_HOME: keep it inside the build.
export XDG_DATA_HOME="$PWD/$build/wine-data"
mkdir -p "$XDG_DATA_HOME"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  "$wine64" wineboot -i >/dev/null 2>&1
  "$wineserver" -w
fi
# The programs built with Qt load Qt's DLLs and the tool chain's runtime DLLs
# from where they lie (nothing is installed into the prefix).
if [ -n "$qt" ]; then
  dlls=$(sed -n 's/^TWINSWEEP_WIN_DLL_DIRS:INTERNAL=//p' "$build/CMakeCache.txt")
  WINEPATH=$(tr ';' '\n' <<<"$dlls" | sed 's|^|Z:|; s|/|\\|g' | paste -sd';')
  export WINEPATH
fi

status=0
# Start the server and Wine's own services now, detached from ctest's output
# pipes: ctest would otherwise wait for those long-lived processes to close them.
"$wineserver" -p 30 2>/dev/null || true  # already running for this prefix
"$wine64" cmd /c exit 0 </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure -j2 || status=$?

if [ -n "$qt" ]; then
  # The zip runs on its own: its programs start with no DLL folder in WINEPATH.
  (cd "$build" && cpack -G ZIP >/dev/null) || status=1
  zip=$(ls -t "$build"/Twinsweep-*-win64.zip | head -1)
  unpacked=$(mktemp -d)
  cmake -E chdir "$unpacked" cmake -E tar xf "$PWD/$zip"
  folder=$(ls -d "$unpacked"/Twinsweep-*)
  # A program of the zip run on its own; one that has not ended after 60 s fails.
  alone() {
    local rc=0
    tools/wine-run.sh timeout 60 env -u WINEPATH "$wine64" "$@" || rc=$?
    [ "$rc" -eq 124 ] && echo "$1 did not end within 60 s" >&2
    return "$rc"
  }
  mkdir "$unpacked/pair"
  echo "same" >"$unpacked/pair/a.txt"
  echo "same" >"$unpacked/pair/b.txt"
  if ! out=$(alone "$folder/twinsweep.exe" --version) || ! grep -q "^twinsweep " <<<"$out"; then
    echo "$zip: twinsweep.exe does not start on its own: $out" >&2
    status=1
  fi
  pair="Z:${unpacked//\//\\}\\pair"
  if ! out=$(alone "$folder/twinsweep-scan.exe" --no-cache "$pair") ||
     ! grep -q 'b\.txt' <<<"$out"; then
    echo "$zip: twinsweep-scan.exe does not scan on its own: $out" >&2
    status=1
  fi
  rm -rf "$unpacked"
  [ "$status" -eq 0 ] && echo "Windows zip: $zip"
fi

"$wineserver" -k 2>/dev/null || true
rm -rf "$XDG_DATA_HOME"
if [ "$status" -eq 0 ]; then
  echo "Windows suites under Wine: passed"
else
  echo "Windows suites under Wine: FAILED" >&2
fi
exit "$status"
