#!/usr/bin/env bash
# The test command: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test; then builds the threaded parts with
# ThreadSanitizer and runs their tests again. The builds are the asan and tsan presets of
# CMakePresets.json. Then the build a newcomer types, with no preset and no build type, so a
# warning that only an optimised build shows stops the test command too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)
for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# `cmake -S . -B build && cmake --build build`, in a folder of its own.
cmake -S . -B build/plain >/dev/null
cmake --build build/plain -j "$jobs"

# The Debian package, unpacked into a temporary root, runs from there.
scripts/package-test.sh
