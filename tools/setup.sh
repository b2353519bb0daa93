#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need (only what is missing).
set -euo pipefail
exec "$(dirname "$0")/apt-missing.sh" cmake ninja-build g++ pkg-config libssl-dev libsqlite3-dev liburing-dev libgtest-dev libgmock-dev nlohmann-json3-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev xvfb xauth \
  desktop-file-utils dpkg-dev file groff-base gzip btrfs-progs e2fsprogs
