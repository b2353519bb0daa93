#!/usr/bin/env bash
# Builds the window, scans a small demonstration tree under a virtual display
# and saves a picture of the window as docs/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWINSWEEP_BUILD_TESTS=OFF
cmake --build build-release --target twinsweep-screenshot
demo=$(mktemp -d)
home=$(mktemp -d)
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
mkdir -p docs
HOME="$home" XDG_DATA_HOME="$home/data" xvfb-run -a -s "-screen 0 1280x900x24" \
  build-release/tools/twinsweep-screenshot "$demo" docs/screenshot.png
echo "saved docs/screenshot.png"
