#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time and fails on any report.
# Usage: fuzz/run.sh TARGET_DIR WORK_DIR SECONDS
#   TARGET_DIR  holds the fuzz_NAME programs of a fuzz build
#   WORK_DIR    receives the growing corpora, the logs and any crash inputs
# Each target starts from its seed corpus fuzz/corpus/NAME (never written to)
# and, if present, uses the dictionary fuzz/dict/NAME.dict.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
target_dir=$1
work_dir=$2
seconds=$3

shopt -s nullglob
targets=("$target_dir"/fuzz_*)
((${#targets[@]})) || { echo "fuzz/run.sh: no fuzz targets in $target_dir" >&2; exit 1; }

mkdir -p "$work_dir"
run_one() {
    local target=$1 name
    name=$(basename "$target")
    name=${name#fuzz_}
    local corpus=$work_dir/corpus/$name artifacts=$work_dir/artifacts/$name
    mkdir -p "$corpus" "$artifacts"
    local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
                -artifact_prefix="$artifacts/")
    [[ -f $here/dict/$name.dict ]] && args+=(-dict="$here/dict/$name.dict")
    if "$target" "${args[@]}" "$corpus" "$here/corpus/$name" >"$work_dir/$name.log" 2>&1; then
        echo "fuzz $name: clean ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' \
            "$work_dir/$name.log" | grep -o '[0-9]*$') runs)"
    else
        echo "fuzz $name: FAILED, log $work_dir/$name.log, inputs in $artifacts" >&2
        tail -n 60 "$work_dir/$name.log" >&2
        return 1
    fi
}

# All targets run at once: the time limit is wall-clock time, so the whole
# run takes SECONDS however many cores there are.
pids=()
for target in "${targets[@]}"; do
    run_one "$target" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
