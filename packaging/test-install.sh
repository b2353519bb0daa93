#!/bin/sh
# Installs a built tree into a temporary DESTDIR as a package would, and checks
# what a desktop needs: both programs, a desktop entry that desktop-file-validate
# accepts and whose program and icon are installed, the icon at every hicolor
# size, readable man pages, the copyright file; then builds the .deb and checks its contents and
# declared dependencies.
#   test-install.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >/dev/null
root="$tmp/root/usr"

for f in bin/twinsweep bin/twinsweep-scan; do
  [ -x "$root/$f" ] || fail "$f is not installed"
done
entry="$root/share/applications/twinsweep.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$root/bin/$exec_program" ] || fail "Exec names '$exec_program', which is not installed"
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in 16 32 48 64 128 256; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  file "$png" | grep -q "PNG image data, $size x $size," || fail "the ${size}x${size} icon has another size: $(file -b "$png")"
done
for page in twinsweep twinsweep-scan; do
  man="$root/share/man/man1/$page.1.gz"
  [ -f "$man" ] || fail "no man page for $page"
  warnings=$(gzip -dc "$man" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff cannot read the man page of $page"
  [ -z "$warnings" ] || fail "man page of $page: $warnings"
done

grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$root/share/doc/twinsweep/copyright" ||
  fail "no machine-readable copyright file"

[ "$("$root/bin/twinsweep" --version)" = "twinsweep $version" ] || fail "twinsweep --version"
"$root/bin/twinsweep" --help | grep -q '^Usage: twinsweep \[FOLDER\]' || fail "twinsweep --help"
"$root/bin/twinsweep-scan" --help >/dev/null || fail "twinsweep-scan --help"

(cd "$build" && cpack -G DEB -B "$tmp/deb" >/dev/null) || fail "cpack cannot build the package"
deb="$tmp/deb/twinsweep_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $deb"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 qt6-qpa-plugins libssl3 liburing2 libc6; do
  echo "$depends" | grep -q "$dep" || fail "the package does not depend on $dep: $depends"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/twinsweep ./usr/bin/twinsweep-scan ./usr/share/applications/twinsweep.desktop \
         ./usr/share/icons/hicolor/256x256/apps/twinsweep.png ./usr/share/man/man1/twinsweep.1.gz \
         ./usr/share/man/man1/twinsweep-scan.1.gz ./usr/share/doc/twinsweep/copyright; do
  echo "$contents" | grep -q " $f\$" || fail "the package lacks $f"
done
echo "installed tree, desktop entry and package are complete"
