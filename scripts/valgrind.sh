#!/usr/bin/env bash
# Memcheck over the real plugin and the host: builds without sanitizers (build/valgrind,
# Debug) and runs the integration tests (the plugin loaded by its path against the virtual
# reader) and the host tests (zorv itself run as a process, followed into) under valgrind,
# split into shards that run side by side. Any memory error, and any leak that is definitely
# or indirectly lost, fails the run; the logs stay in build/valgrind/memcheck/.
#
# Usage: scripts/valgrind.sh [test-binary ...]   (default: the integration and host tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/valgrind"
logs="$build/memcheck"

if ! command -v valgrind >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind
  else
    echo "valgrind is missing. Run this, then try again:" >&2
    echo "  sudo apt-get install -y valgrind" >&2
    exit 1
  fi
fi
"$root/scripts/deps.sh" test

tests=("$@")
if [ ${#tests[@]} -eq 0 ]; then
  tests=(integration_session_test integration_transfer_test integration_faults_test host_test
         reliability_cable_test)
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZORV_SANITIZE=OFF -DZORV_TSAN=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${tests[@]}" zorv zorv_msac_sr1

rm -rf "$logs"
mkdir -p "$logs"
# Every test binary is cut into shards that run at the same time; memcheck runs each
# process on one core, and most of the tests wait on a serial line anyway.
shards=${ZORV_VALGRIND_SHARDS:-6}
valgrind_args=(
  --tool=memcheck --error-exitcode=1 --leak-check=full
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
  --num-callers=30
  --suppressions="$root/scripts/valgrind.supp"
  # zorv run by the host tests is checked too; the X server and tools they start are not ours.
  --trace-children=yes --trace-children-skip='*/Xvfb,*/xdotool,*/xauth,*/sh,*/bash'
  --log-file="$logs/%q{ZORV_VALGRIND_NAME}.%p.log"
)

# The window case clicks at fixed points as soon as the window has its name; under memcheck
# the window is named well before it is mapped, so the first click lands on the root window.
export GTEST_FILTER=${GTEST_FILTER:--ZorvCli.ConfigWindowCentresThePluginsWindowAndShowsWhatOkSaved}

# Where an uninitialised value came from doubles the time; the largest transfer of the
# integration tests then outlasts their watchdog. ZORV_VALGRIND_ORIGINS=1 asks for it.
[ "${ZORV_VALGRIND_ORIGINS:-0}" = 1 ] && valgrind_args+=(--track-origins=yes)

pids=()
names=()
for test in "${tests[@]}"; do
  for ((shard = 0; shard < shards; shard++)); do
    name="$test.$shard"
    ZORV_VALGRIND_NAME="$name" GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
      valgrind "${valgrind_args[@]}" "$build/bin/$test" >"$logs/$name.out" 2>&1 &
    pids+=($!)
    names+=("$name")
  done
done

failed=()
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then failed+=("${names[$i]}"); fi
done

# A child (zorv) with errors makes its own log say so, whatever its parent made of its exit.
# (A log without a summary is a fork that went on to run a program that is not followed.)
dirty=$(grep -l 'ERROR SUMMARY: [1-9]' "$logs"/*.log || true)
passed=$(cat "$logs"/*.out | grep -c '^\[       OK \]' || true)
echo "memcheck: $passed test cases passed; $(ls "$logs"/*.log | wc -l) processes checked."
if [ ${#failed[@]} -ne 0 ] || [ -n "$dirty" ]; then
  [ ${#failed[@]} -ne 0 ] && echo "Failed shards (see $logs/<shard>.out): ${failed[*]}" >&2
  [ -n "$dirty" ] && echo "Logs with errors or leaks:" >&2 && echo "$dirty" >&2
  exit 1
fi
echo "memcheck: no memory errors and no leaks."
