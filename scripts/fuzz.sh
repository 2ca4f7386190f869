#!/usr/bin/env bash
# Fuzzes with libFuzzer: scripts/fuzz.sh [SECONDS | --runs N [--within SECONDS]] [TARGET...]
#
# Builds the clang fuzz build (build/fuzz-clang) and runs each target (default: all) on a
# scratch copy of its seed corpus, several fuzzer processes at a time (ZORV_FUZZ_JOBS,
# default 4): for SECONDS each (default 60), or with --runs until it has executed N inputs.
# A run of N is cut into ZORV_FUZZ_PIECES processes per target (default 4) of N / pieces
# inputs each, which share the target's corpus (libFuzzer reloads what the others found),
# so that a fast target's slot goes to the slow ones; --within ends the whole run after that
# many seconds, whatever it reached (a process then stops early, one not yet started is not
# started). ZORV_FUZZ_CORPUS=<an earlier run's folder> goes on from the corpora that run
# grew, besides the seeds. Prints each target's executions, rate, corpus, coverage, time and
# findings; a finding's input is left in the run's folder, to be kept in
# fuzz/crashes/<target>/ once looked at. Exits non-zero when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(frame_receiver settings_store thumbnail_decoder picture_replies import_record)
seconds=60
runs=
within=
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
elif [[ $# -gt 1 && $1 == --runs && $2 =~ ^[0-9]+$ ]]; then
    runs=$2
    shift 2
    if [[ $# -gt 1 && $1 == --within && $2 =~ ^[0-9]+$ ]]; then
        within=$2
        shift 2
    fi
elif [[ $# -gt 0 && $1 == --runs ]]; then
    echo "fuzz.sh: --runs needs a number of executions" >&2
    exit 2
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
pieces=1
[[ -z $runs ]] || pieces=${ZORV_FUZZ_PIECES:-4}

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
if [[ -n $runs ]]; then
    limit=(-runs=$(((runs + pieces - 1) / pieces)))
    echo "fuzzing ${targets[*]} for $runs executions each ($pieces processes of ${limit[0]#-runs=}," \
        "$jobs at a time${within:+, for at most $within s}); work in $run_dir"
else
    limit=(-max_total_time="$seconds")
    echo "fuzzing ${targets[*]} for ${seconds} s each; work in $run_dir"
fi

# Inputs the targets take: most are small; a frame may overflow the 16384-byte data area,
# and the receiver gives up after twice the packet record (32784 bytes) without an end byte.
max_len() {
    case $1 in
        frame_receiver) echo 40000 ;;
        *) echo 4096 ;;
    esac
}

# No allocation stacks and a smaller quarantine: they cost a third of the rate of the targets
# that allocate a packet record per exchange. A finding's full report comes from running its
# input again (or from the replay test).
asan_options=${ASAN_OPTIONS:-detect_leaks=1:malloc_context_size=0:quarantine_size_mb=16}

run_piece() {
    local target=$1 piece=$2 dir=$run_dir/$1
    local start=$SECONDS cap=()
    if [[ -n $within ]]; then
        local left=$((started + within - SECONDS))
        [[ $left -gt 0 ]] || return 0
        cap=(-max_total_time="$left")
    fi
    ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
        "$build/bin/${target}_fuzz" "${limit[@]}" "${cap[@]}" -print_final_stats=1 \
        -max_len="$(max_len "$target")" -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log.$piece" 2>&1 || true
    echo "$start $SECONDS" >"$dir/seconds.$piece"
}

for target in "${targets[@]}"; do
    mkdir -p "$run_dir/$target/corpus" "$run_dir/$target/findings"
    cp fuzz/corpus/"$target"/* "$run_dir/$target/corpus/"
    if [[ -n ${ZORV_FUZZ_CORPUS:-} ]]; then
        cp "$ZORV_FUZZ_CORPUS/$target/corpus/"* "$run_dir/$target/corpus/"
    fi
done
started=$SECONDS
for piece in $(seq 1 "$pieces"); do
    for target in "${targets[@]}"; do
        while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n || true; done
        run_piece "$target" "$piece" &
    done
done
wait

# Sums over a target's processes: executions; busy seconds (one core each), so the rate is
# per core; the largest coverage any of them reached (each ran the shared corpus). The
# seconds are the target's wall time, from its first process's start to its last one's end.
sum_stat() { sed -n "s/^stat::$2: *//p" "$1"/log.* | awk '{s += $1} END {print s + 0}'; }
max_done() { sed -n "s/.*DONE *cov: \([0-9]*\) ft: \([0-9]*\).*/\\$2/p" "$1"/log.* | sort -n | tail -1; }

found=0
printf '%-18s %12s %7s %7s %6s %7s %6s  %s\n' target executions exec/s corpus cov ft seconds \
    findings
for target in "${targets[@]}"; do
    dir=$run_dir/$target
    execs=$(sum_stat "$dir" number_of_executed_units)
    times=$(cat "$dir"/seconds.* 2>/dev/null || true)
    busy=$(awk '{s += $2 - $1} END {print s + 0}' <<<"$times")
    # From the first process's start to the last one's end.
    span=$(awk 'NR == 1 || $1 < a {a = $1} $2 > b {b = $2} END {print b - a}' <<<"$times")
    rate=$((busy > 0 ? execs / busy : 0))
    corpus=$(find "$dir/corpus" -type f | wc -l)
    mapfile -t findings < <(find "$dir/findings" -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
    printf '%-18s %12s %7s %7s %6s %7s %6s  %s\n' "$target" "$execs" "$rate" "$corpus" \
        "$(max_done "$dir" 1)" "$(max_done "$dir" 2)" "$span" \
        "${#findings[@]}"
    if [[ ${#findings[@]} -gt 0 ]]; then
        found=1
        for finding in "${findings[@]}"; do echo "  finding: $finding"; done
        grep -h -m1 -E 'ERROR: |invariant broken|runtime error' "$dir"/log.* | sed 's/^/  /' || true
        echo "  logs: $dir/log.*"
    fi
done
echo "wall time: $((SECONDS - started)) s"
exit $found
