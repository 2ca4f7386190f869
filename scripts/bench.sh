#!/usr/bin/env bash
# The end-to-end figures (docs/PERFORMANCE.md): builds the Release tree with the benchmarks
# (build/release), runs bench/end_to_end (the real zorv against the paced virtual reader)
# and writes its Markdown table to build/release/bench-results.md. The full run takes about
# half an hour, most of it two 8.6 MiB sticks crossing a 115200 bps line; run it on an idle
# machine, the turnarounds are about timing.
#
# Usage: scripts/bench.sh [--quick] [-- options for end_to_end]
#   --quick  115200 bps only, a stick of 4 pictures, no replay: about three minutes
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) args+=(--speeds 115200 --stick 4 --no-replay) ;;
    --) shift; args+=("$@"); break ;;
    *) echo "usage: scripts/bench.sh [--quick] [-- options for end_to_end]" >&2; exit 2 ;;
  esac
  shift
done

"$root/scripts/deps.sh" build
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORV_BENCH=ON -DZORV_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target end_to_end zorv zorv_bench

results="$build/bench-results.md"
{
  echo "# End-to-end run of $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) processors"
  echo
} >"$results"
set +e
"$build/bin/end_to_end" "${args[@]}" --out "$results.table"
status=$?
set -e
[ -f "$results.table" ] && cat "$results.table" >>"$results" && rm -f "$results.table"
echo "The table is in $results." >&2
exit "$status"
