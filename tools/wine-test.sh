#!/usr/bin/env bash
# Cross-builds the engine and the Windows test suites for 64-bit Windows with
# Debian's mingw-w64 (POSIX threads variant) and runs them under Wine.
# Installs what is missing first.  Exit status 0 only when every suite passed.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/apt-missing.sh cmake ninja-build g++-mingw-w64-x86-64-posix wine64 googletest

wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

build=build-win
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-posix.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTWINSWEEP_BUILD_APP=OFF \
  -DTWINSWEEP_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DTWINSWEEP_WINE64="$wine64"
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

status=0
# Start the server and Wine's own services now, detached from ctest's output
# pipes: ctest would otherwise wait for those long-lived processes to close them.
"$wineserver" -p 30
"$wine64" cmd /c exit 0 </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure -j2 || status=$?
"$wineserver" -k 2>/dev/null || true
rm -rf "$XDG_DATA_HOME"
if [ "$status" -eq 0 ]; then
  echo "Windows suites under Wine: passed"
else
  echo "Windows suites under Wine: FAILED" >&2
fi
exit "$status"
