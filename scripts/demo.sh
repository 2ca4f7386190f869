#!/usr/bin/env bash
# The main job on the built-in virtual reader: installs what is missing, builds, and runs
# `zorv demo` (list, thumbnails and contact sheet, download of all) into ./zorv-demo.
# Arguments go to `zorv demo` (e.g. --out DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
build="$root/build/release"
log="$root/build/release-build.log"
mkdir -p "$root/build"
echo "Building zorv in $build (the first build takes a minute) ..." >&2
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF &&
       cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "The build failed; the whole log is in $log." >&2
  exit 1
fi
exec "$build/bin/zorv" demo "$@"
