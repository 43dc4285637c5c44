#!/usr/bin/env bash
# Installs what is needed, builds, and runs a headless session of the application. It stays in the
# folder it was started from, so relative paths in its arguments and in $ORVANE_DEVICE are the
# caller's; the default device is the checkout's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  echo "Configuring the build in build/ (first run; building takes a few minutes)"
  cmake -S "$root" -B "$root/build" -DORVANE_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# only what the session runs (scripts/test.sh builds the rest); the build's own progress while
# something is built, nothing when all is up to date
cmake --build "$root/build" -j"$(nproc)" --target orvane | { grep -v -E '^\[ *[0-9]+%\] Built target ' || true; }
ORVANE_DEVICE="${ORVANE_DEVICE:-$root/build/session-device}" exec "$root/build/tools/orvane" "$@"
