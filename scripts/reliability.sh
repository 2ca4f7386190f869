#!/usr/bin/env bash
# The reliability figures (docs/RELIABILITY.md): builds a Release tree with the benchmarks,
# runs the fault matrix (zorv get through a faulty virtual reader, and the soak of mixed
# faults: zorv get --all at 5 and 11 per cent over 20 seeds each) and the pulled cable (the
# plugin when the reader hangs up or falls silent), and writes their tables to
# <build>/reliability-results.md. The full run takes about a quarter of an hour, most of it
# spent waiting out the read time-outs of silent readers and lost replies.
#
# Usage: scripts/reliability.sh [--quick] [--soak] [--asan]
#   --quick  a few runs of each and no silences: about two minutes
#   --soak   only the soak of mixed faults: about three minutes
#   --asan   zorv and the plugin built with AddressSanitizer and UBSan (build/rel-asan):
#            slower, the figures are not comparable, but any memory fault ends a run
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
asan=0
soak=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --asan) asan=1 ;;
    --soak) soak=1 ;;
    *) echo "usage: scripts/reliability.sh [--quick] [--soak] [--asan]" >&2; exit 2 ;;
  esac
  shift
done

"$root/scripts/deps.sh" test
if [ "$asan" = 1 ]; then
  build="$root/build/rel-asan"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZORV_SANITIZE=ON -DZORV_BENCH=ON \
    -DZORV_TESTS=OFF >/dev/null
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build="$root/build/rel-bench"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORV_BENCH=ON -DZORV_TESTS=OFF \
    >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target fault_matrix pulled_cable

matrix_args=()
cable_args=()
if [ "$quick" = 1 ]; then
  matrix_args=(--quick)
  cable_args=(--hangups 40 --silences 0)
fi
[ "$soak" = 0 ] || matrix_args+=(--soak-only)

results="$build/reliability-results.md"
set +e
(
  failed=0
  echo "# Reliability run of $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) processors"
  echo
  echo "## Fault matrix"
  echo
  "$build/bin/fault_matrix" "${matrix_args[@]}" || failed=1
  echo
  if [ "$soak" = 0 ]; then
    echo "## Pulled cable"
    echo
    "$build/bin/pulled_cable" "${cable_args[@]}" || failed=1
  fi
  exit "$failed"
) | tee "$results"
status=${PIPESTATUS[0]}
set -e
echo "The tables are in $results." >&2
if [ "$status" != 0 ]; then
  echo "Some promise was broken: see the tables and the lists under them." >&2
  exit 1
fi
