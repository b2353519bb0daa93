#!/usr/bin/env bash
# Builds the window, scans a small demonstration tree under a virtual display
# and saves a picture of the window as docs/screenshot.png.
# With --windows: the Windows build's window (build-win-qt, see
# tools/wine-test.sh) under Wine with Qt's windows platform, saved as
# docs/screenshot-windows.png.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
windows=false
[ "${1:-}" = --windows ] && windows=true
if $windows; then
  qt=$(tools/build-qt-mingw.sh)
  cmake -S . -B build-win-qt -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-posix.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWINSWEEP_BUILD_APP=ON -DTWINSWEEP_QT_PREFIX="$qt" \
    -DTWINSWEEP_GTEST_SOURCE_DIR=/usr/src/googletest
  cmake --build build-win-qt -j2 --target twinsweep-screenshot
  # A prefix of its own; the demonstration tree and the data folder lie on its C: drive.
  export WINEPREFIX="$PWD/build-win-qt/wine-screenshot" WINEARCH=win64 WINEDEBUG=-all
  wine64=/usr/lib/wine/wine64
  [ -x "$wine64" ] || wine64=$(command -v wine64)
  [ -f "$WINEPREFIX/system.reg" ] || DISPLAY= "$wine64" wineboot -i >/dev/null 2>&1
  demo="$WINEPREFIX/drive_c/Demo"
  home="$WINEPREFIX/drive_c/DemoData"
  rm -rf "$demo" "$home"
else
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWINSWEEP_BUILD_TESTS=OFF
  cmake --build build-release --target twinsweep-screenshot
  demo=$(mktemp -d)
  home=$(mktemp -d)
fi
trap 'rm -rf "$demo" "$home"' EXIT
mkdir -p "$demo/Photos/2023" "$demo/Photos/Backup" "$demo/Documents" "$demo/Music"
printf 'holiday picture' > "$demo/Photos/2023/beach.jpg"
cp -p "$demo/Photos/2023/beach.jpg" "$demo/Photos/Backup/beach.jpg"
cp -p "$demo/Photos/2023/beach.jpg" "$demo/Photos/beach - Copy.jpg"
printf 'quarterly report' > "$demo/Documents/report.odt"
cp -p "$demo/Documents/report.odt" "$demo/Documents/report (copy).odt"
printf 'a song' > "$demo/Music/song.ogg"
cp -p "$demo/Music/song.ogg" "$demo/Music/.song.ogg"
printf 'unique' > "$demo/Documents/notes.txt"
mkdir -p docs "$home"
if $windows; then
  dlls=$(sed -n 's/^TWINSWEEP_WIN_DLL_DIRS:INTERNAL=//p' build-win-qt/CMakeCache.txt)
  WINEPATH=$(tr ';' '\n' <<<"$dlls" | sed 's|^|Z:|; s|/|\\|g' | paste -sd';')
  WINEPATH="$WINEPATH" QT_QPA_PLATFORM=windows xvfb-run -a -s "-screen 0 1280x900x24" \
    "$wine64" build-win-qt/tools/twinsweep-screenshot.exe 'C:\Demo' 'Z:'"${PWD//\//\\}"'\docs\screenshot-windows.png'
  echo "saved docs/screenshot-windows.png"
else
  HOME="$home" XDG_DATA_HOME="$home/data" xvfb-run -a -s "-screen 0 1280x900x24" \
    build-release/tools/twinsweep-screenshot "$demo" docs/screenshot.png
  echo "saved docs/screenshot.png"
fi
