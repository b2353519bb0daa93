#!/usr/bin/env bash
# Builds Qt base (Core, Gui, Widgets, Test; the windows and offscreen platform
# plugins) for 64-bit Windows with Debian's mingw-w64 (POSIX threads) from
# Debian's own qt6-base source package, the same version as the installed host
# tools (moc, rcc, uic of qt6-base-dev-tools).
#
# The result goes to $TWINSWEEP_QT_CACHE/qt6-mingw-<version> (default cache
# /var/cache/twinsweep) and is reused while the version, this script and the
# knobs below stay the same; otherwise it is built again.  Prints the folder.
#
# Knobs (environment):
#   TWINSWEEP_QT_OPT   compiler optimisation, default -O1 (-O2, -Os, ...)
#   TWINSWEEP_QT_PCH   ON/OFF: precompiled headers, default ON
#   TWINSWEEP_QT_JOBS  parallel compile jobs, default 2
# The build runs at the lowest CPU and I/O priority.
#
# With --check nothing is built: prints the folder and exits 0 when it is
# there and up to date, else exits 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script="$here/$(basename "$0")"

opt=${TWINSWEEP_QT_OPT:--O1}
pch=${TWINSWEEP_QT_PCH:-ON}
jobs=${TWINSWEEP_QT_JOBS:-2}
cache=${TWINSWEEP_QT_CACHE:-/var/cache/twinsweep}
log() { echo "build-qt-mingw: $*" >&2; }

check=false
[ "${1:-}" = --check ] && check=true

$check || "$here/apt-missing.sh" qt6-base-dev qt6-base-dev-tools g++-mingw-w64-x86-64-posix \
  cmake ninja-build dpkg-dev perl xz-utils ccache >&2

version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) || exit 1
prefix="$cache/qt6-mingw-$version"
stamp=$( { sha256sum <"$script"; echo "$version $opt $pch"; } | sha256sum | cut -d' ' -f1)
if [ -f "$prefix/.twinsweep-build" ] && [ "$(cat "$prefix/.twinsweep-build")" = "$stamp" ]; then
  echo "$prefix"
  exit 0
fi
$check && exit 1

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
mkdir -p "$cache" 2>/dev/null || { $sudo mkdir -p "$cache" && $sudo chown "$(id -u):$(id -g)" "$cache"; }

# Source entries for the archive the binary packages come from.
src_list=/etc/apt/sources.list.d/twinsweep-deb-src.sources
if [ ! -f "$src_list" ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$src_list" >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $sudo tee "${src_list%.sources}.list" >/dev/null
  fi
  $sudo apt-get update >&2
fi

srcroot="$cache/src"
upstream=${version#*:}
upstream=${upstream%-*}
src="$srcroot/qt6-base-$upstream"
if [ ! -f "$srcroot/.version" ] || [ "$(cat "$srcroot/.version")" != "$version" ] || [ ! -d "$src" ]; then
  rm -rf "$srcroot"
  mkdir -p "$srcroot"
  (cd "$srcroot" && apt-get source -q "qt6-base=$version" >&2)
  echo "$version" >"$srcroot/.version"
fi

# Qt 6.4's windows platform plugin picks the DirectWrite font database
# wherever DirectWrite 3 is there, but Gui has that database only with
# Direct2D on as well: without Direct2D the plugin keeps to the GDI one.
sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
  "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"

build="$cache/build-qt6-mingw"
stage="$cache/stage-qt6-mingw"
rm -rf "$build" "$stage"
mkdir -p "$build"

# Qt's DLLs use the tool chain's shared runtime (libstdc++, libgcc, winpthread):
# a program built with them links the same runtime DLLs.
cat >"$build/toolchain.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

off=(
  # modules the program does not use
  sql network dbus opengl printsupport xml concurrent
  # need sources removed from Debian's package (accessibility bridge, tablets)
  accessibility tabletevent
  # unused parts of Core and Gui (text is shaped by the system's font engine)
  vulkan direct2d freetype fontconfig harfbuzz textodfwriter textmarkdownreader textmarkdownwriter
  pdf movie icu zstd glib sessionmanager undocommand undostack undogroup
  # widgets the window does not use
  graphicsview graphicseffect mdiarea calendarwidget lcdnumber dial fontcombobox colordialog
  fontdialog wizard undoview keysequenceedit toolbox splashscreen
  # everything from the build machine: only the bundled third-party sources
  system_zlib system_pcre2 system_png system_jpeg system_harfbuzz system_doubleconversion
  system_freetype system_libb2
)
args=()
for f in "${off[@]}"; do args+=("-DFEATURE_$f=OFF"); done

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-$cache/ccache}"
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-2G}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

lowprio=(nice -n 19)
command -v ionice >/dev/null && lowprio+=(ionice -c3)

log "configuring Qt $version for x86_64-w64-mingw32 ($opt, PCH $pch) in $build"
start=$(date +%s)
"${lowprio[@]}" cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON \
  -DCMAKE_C_FLAGS_RELEASE="$opt -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="$opt -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON \
  -DBUILD_WITH_PCH="$pch" \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DQT_BUILD_MANUAL_TESTS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
  -DINPUT_opengl=no \
  -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON \
  "${args[@]}" "${launcher[@]}" >"$build/configure.log" 2>&1 \
  || { tail -40 "$build/configure.log" >&2; exit 1; }
"${lowprio[@]}" cmake --build "$build" --parallel "$jobs" >&2
DESTDIR="$stage" "${lowprio[@]}" cmake --install "$build" >"$build/install.log"
end=$(date +%s)

rm -rf "$prefix"
mv "$stage$prefix" "$prefix"
rm -rf "$stage" "$build"
echo "$stamp" >"$prefix/.twinsweep-build"
log "built in $((end - start)) s"
echo "$prefix"
