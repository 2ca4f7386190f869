#!/usr/bin/env bash
# The main job on the built-in virtual reader: installs what is missing, builds, and runs
# `zorv demo` (list, thumbnails and contact sheet, download of all) into ./zorv-demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)"
exec "$root/build/release/bin/zorv" demo "$@"
