#!/usr/bin/env bash
# Fuzzes with libFuzzer: scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Builds the clang fuzz build (build/fuzz-clang) and runs each target (default: all) for
# SECONDS (default 60) on a scratch copy of its seed corpus, several targets at a time
# (ZORV_FUZZ_JOBS, default 4). Prints each target's executions and findings; a finding's
# input is left in the run's folder, to be kept in fuzz/crashes/<target>/ once looked at.
# Exits non-zero when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(frame_receiver settings_store thumbnail_decoder picture_replies import_record)
seconds=60
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
    if [[ ! " ${all_targets[*]} " =~ " $target " ]]; then
        echo "fuzz.sh: no target '$target' (targets: ${all_targets[*]})" >&2
        exit 2
    fi
done
jobs=${ZORV_FUZZ_JOBS:-4}

# Nothing is installed here; say what is missing.
if ! dpkg -s clang-14 libclang-rt-14-dev >/dev/null 2>&1; then
    echo "fuzz.sh: clang-14 and its libFuzzer runtime are needed:" >&2
    echo "  apt-get install -y clang-14 libclang-rt-14-dev" >&2
    exit 1
fi

build=build/fuzz-clang
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DZORV_FUZZ=ON -DZORV_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}" >/dev/null

run_dir=$build/runs/$(date +%Y%m%d-%H%M%S)
mkdir -p "$run_dir"
echo "fuzzing ${targets[*]} for ${seconds} s each; work in $run_dir"

# Inputs the targets take: most are small, a frame may overflow the 16384-byte data area.
max_len() {
    case $1 in
        frame_receiver) echo 20000 ;;
        *) echo 4096 ;;
    esac
}

run_target() {
    local target=$1 dir=$run_dir/$1
    mkdir -p "$dir/corpus" "$dir/findings"
    cp fuzz/corpus/"$target"/* "$dir/corpus/"
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
        "$build/bin/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -max_len="$(max_len "$target")" -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log" 2>&1 || true
}

for target in "${targets[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n || true; done
    run_target "$target" &
done
wait

found=0
printf '%-18s %12s %9s %8s  %s\n' target executions exec/s corpus findings
for target in "${targets[@]}"; do
    dir=$run_dir/$target
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
    corpus=$(find "$dir/corpus" -type f | wc -l)
    mapfile -t findings < <(find "$dir/findings" -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
    printf '%-18s %12s %9s %8s  %s\n' "$target" "${execs:-?}" "${rate:-?}" "$corpus" \
        "${#findings[@]}"
    if [[ ${#findings[@]} -gt 0 ]]; then
        found=1
        for finding in "${findings[@]}"; do echo "  finding: $finding"; done
        grep -m1 -E 'ERROR: |invariant broken|runtime error' "$dir/log" | sed 's/^/  /' || true
        echo "  log: $dir/log"
    fi
done
exit $found
