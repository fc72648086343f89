#!/usr/bin/env bash
# Builds the benchmarks in a Release tree, runs them all and prints the
# ratios that the performance goals are stated in. Timings are noisy on a
# shared machine, so each figure is the median of interleaved repetitions,
# and every ratio compares two figures of the same run.
#
#   bench/run.sh
#
# Environment:
#   BUILD_DIR   base name of the trees (default: build); this one uses
#               BUILD_DIR-bench
#   REPS        repetitions per figure (default: 7)
#   ROWS_BYTES  size of the generated data files (default: 1000000000)
#   LITERAL_BYTES  size of the literal-quote file (default: 300000000)
#   SECTIONS    the parts to run: any of settings, rows, values, requests,
#               store, serve
#               (default: all)
#   BENCH_BIN   the folder of the rowpipe and count_rows programs timed
#               (default: this tree's), e.g. an older commit's build for
#               the figures before a change; the data files are made here
#   JOBS        parallel build jobs (default: nproc)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

dir=${BUILD_DIR:-build}-bench
reps=${REPS:-7}
rows_bytes=${ROWS_BYTES:-1000000000}
literal_bytes=${LITERAL_BYTES:-300000000}
sections=${SECTIONS:-settings rows values requests store serve}
jobs=${JOBS:-$(nproc)}

if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed'; then
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends libbenchmark-dev >/dev/null
fi

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DROWPIPE_BUILD_BENCH=ON \
    -DROWPIPE_BUILD_TESTS=OFF -DROWPIPE_BUILD_TOOLS=ON >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null
bin=$dir/bin
measured=${BENCH_BIN:-$bin}
# wants SECTION: whether SECTIONS names it.
wants() { [[ " $sections " == *" $1 "* ]]; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median FILE: the median of the numbers in FILE, one a line.
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# medians CSV: "name real_time unit" for each median row of a CSV report.
medians() {
    awk -F, '$1 ~ /_median"$/ { n = $1; gsub(/"/, "", n); sub(/_median$/, "", n); print n, $3, $5 }' "$1"
}

# time_of NAME FILE: the median real time of NAME in microseconds.
time_of() {
    awk -v want="$1" '$1 == want {
        t = $2; if ($3 == "ns") t /= 1000; else if ($3 == "ms") t *= 1000; else if ($3 == "s") t *= 1000000
        print t; found = 1 } END { if (!found) exit 1 }' "$2"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# verdict VALUE OP TARGET
verdict() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { ok = (op == ">=") ? v >= t : v <= t; print ok ? "met" : "NOT met" }'; }

report=()
line() { report+=("$(printf '%-58s %8s   (goal %s %s: %s)' "$1" "$2" "$3" "$4" "$(verdict "$2" "$3" "$4")")"); }
note() { report+=("$(printf '%-58s %8s' "$1" "$2")"); }

if wants settings; then
# Settings: a warm cached read against parsing the same file afresh.
echo "== settings reads (1,000-parameter file)"
"$bin/scriptsvc_bench" --benchmark_filter='^BM_Settings' --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$work/settings.csv" 2>/dev/null
medians "$work/settings.csv" | tee "$work/settings.txt"
fresh=$(time_of BM_SettingsFreshParse "$work/settings.txt")
cached=$(time_of BM_SettingsCachedRead "$work/settings.txt")
in_mark=$(time_of BM_SettingsCachedReadInMark "$work/settings.txt")
stat_us=$(time_of BM_SettingsStat "$work/settings.txt")
line "fresh parse / warm cached read (checked)" "$(ratio "$fresh" "$cached")" ">=" 50
note "fresh parse / warm cached read (inside a call mark)" "$(ratio "$fresh" "$in_mark")"
note "warm cached read (checked) / one stat" "$(ratio "$cached" "$stat_us")"
reads_small=$(time_of BM_SettingsRequestReads/M:10 "$work/settings.txt")
reads_large=$(time_of BM_SettingsRequestReads/M:1000 "$work/settings.txt")
note "a request's 50 settings reads, M=1000 / M=10" "$(ratio "$reads_large" "$reads_small")"
note "a request's 50 settings reads / one stat" "$(ratio "$reads_large" "$stat_us")"
fi

# Row counting, as ratios to `wc -l` on the same page-cached file, each
# figure the median of interleaved rounds: 1 GB files of each shape (the
# bench file with LF and with CRLF, short lines, long lines, quoted fields
# with line breaks) and a 300 MB file with a literal quote in every record.
# Beside them the machine's own limits in the same rounds: a plain threaded
# newline count and `cat > /dev/null`. The files go to the build tree.
data=$PWD/$dir/bench-data
mkdir -p "$data"
count_threads=$(($(nproc) < 4 ? $(nproc) : 4))
# elapsed_us FILE COMMAND...: appends the command's wall time.
elapsed_us() {
    local out=$1
    shift
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000)) >>"$out"
}
# figure NAME: the median of the times recorded as NAME.
figure() { median "$work/t_$1.txt"; }

mkdir -p "$work/script"
printf '[General]\nParameterFile=params.ini\n' >"$work/script/script.ini"
printf '[parameter:Row]\nType=Unique\nDataFile=%s\n' "$data/rows.csv" >"$work/script/params.ini"
printf '[Iterations]\nNumOfIterations=1\n' >"$work/script/config.ini"
rowpipe_run() { "$measured/rowpipe" run "$work/script/script.ini" "$work/script/config.ini" --vusers 1; }
rowpipe_check() { "$measured/rowpipe" check "$work/script/script.ini" "$work/script/config.ini" --vusers 1; }
rowpipe_run_one_thread() { ROWPIPE_COUNT_THREADS=1 rowpipe_run; }

# shape_figures SHAPE BYTES
shape_figures() {
    local shape=$1 bytes=$2 rows counted r name
    rows=$("$bin/make_rows" "$data/rows.csv" "$bytes" "$shape")
    counted=$("$bin/count_rows" "$data/rows.csv" "$count_threads")
    if [[ ${counted%% *} != $((rows + 1)) ]]; then
        echo "row counter: ${counted%% *} records, but the $shape file has $rows rows and a header" >&2
        exit 1
    fi
    # A file changed within the last 3 seconds is counted again at its next use.
    sleep 3
    cat "$data/rows.csv" >/dev/null
    for name in wc cat newlines count1 countn run run1 check; do : >"$work/t_$name.txt"; done
    for ((r = 0; r < reps; r++)); do
        elapsed_us "$work/t_wc.txt" wc -l "$data/rows.csv"
        elapsed_us "$work/t_cat.txt" cat "$data/rows.csv"
        [[ -x $bin/newline_count ]] && elapsed_us "$work/t_newlines.txt" "$bin/newline_count" "$data/rows.csv" "$count_threads"
        if [[ -x $measured/count_rows ]]; then
            elapsed_us "$work/t_count1.txt" "$measured/count_rows" "$data/rows.csv" 1
            elapsed_us "$work/t_countn.txt" "$measured/count_rows" "$data/rows.csv" "$count_threads"
        fi
        elapsed_us "$work/t_run.txt" rowpipe_run
        elapsed_us "$work/t_run1.txt" rowpipe_run_one_thread
        elapsed_us "$work/t_check.txt" rowpipe_check
    done
    wc_us=$(figure wc)
    echo "$shape ($bytes bytes, $rows rows): wc -l ${wc_us} us; run $(figure run) us, on one thread $(figure run1) us;" \
        "check $(figure check) us; count_rows $(figure count1 || true) us, on $count_threads threads $(figure countn || true) us;" \
        "cat $(figure cat) us, newline count on $count_threads threads $(figure newlines || true) us (medians of $reps)"
    local one_goal=0.9 threads_goal=0.4
    if [[ $shape == literal ]]; then one_goal=1.0 threads_goal=0.5; fi
    line "$shape: rowpipe run --vusers 1 / wc -l, threads on" "$(ratio "$(figure run)" "$wc_us")" "<=" "$threads_goal"
    line "$shape: rowpipe run --vusers 1 / wc -l, one thread" "$(ratio "$(figure run1)" "$wc_us")" "<=" "$one_goal"
    if [[ -s $work/t_count1.txt ]]; then
        line "$shape: the counter on one thread / wc -l" "$(ratio "$(figure count1)" "$wc_us")" "<=" "$one_goal"
        note "$shape: the counter on $count_threads threads / wc -l" "$(ratio "$(figure countn)" "$wc_us")"
    fi
    line "$shape: rowpipe check / rowpipe run (--vusers 1)" "$(ratio "$(figure check)" "$(figure run)")" "<=" 1.2
    note "$shape: limit: cat > /dev/null / wc -l" "$(ratio "$(figure cat)" "$wc_us")"
    [[ -s $work/t_newlines.txt ]] &&
        note "$shape: limit: newline count on $count_threads threads / wc -l" "$(ratio "$(figure newlines)" "$wc_us")"
    local index_bytes=${counted##* }
    note "$shape: record index, % of the file" "$(awk -v a="$index_bytes" -v b="$bytes" 'BEGIN { printf "%.4f", 100 * a / b }')"
    rm -f "$data/rows.csv"
}

wants rows && echo "== row counting (1 GB files of each shape, a 300 MB literal-quote file; $count_threads threads)"
if wants rows; then
    for shape in lf crlf short long quoted; do shape_figures "$shape" "$rows_bytes"; done
    shape_figures literal "$literal_bytes"
fi

# Rows as values: 10 rows read near the first row, the middle and the end of
# a 1 GB file once it is counted (the count and its record index kept), and
# the index's memory against the file's size. The index marks every 4,096th
# record, so a read passes over up to that many records: the goal is stated
# for the bench file (about 56 bytes a record); the file of long records
# (about 600 bytes) is shown beside it.
if wants values; then
    echo "== rows as values ($rows_bytes bytes)"
    for shape in lf long; do
        "$bin/make_rows" "$data/rows.csv" "$rows_bytes" "$shape" >/dev/null
        ROWPIPE_BENCH_ROWS_FILE=$data/rows.csv "$bin/record_read_bench" --benchmark_repetitions="$reps" \
            --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
            --benchmark_format=csv >"$work/read.csv" 2>/dev/null
        medians "$work/read.csv" | tee "$work/read_$shape.txt"
        for at in 0:start 1:middle 2:end; do
            t=$(time_of "BM_ReadRows/at:${at%%:*}/real_time" "$work/read_$shape.txt")
            if [[ $shape == lf ]]; then
                line "$shape: 10-row read at the ${at#*:} of a counted file (us)" "$t" "<=" 100
            else
                note "$shape: 10-row read at the ${at#*:} of a counted file (us)" "$t"
            fi
        done
        index=$(ROWPIPE_BENCH_ROWS_FILE=$data/rows.csv "$bin/record_read_bench" --index-memory)
        echo "$shape: record index ${index% *} (bytes, file bytes)"
        line "$shape: record index memory / file size (%)" "${index##* }" "<=" 0.1
        rm -f "$data/rows.csv"
    done
fi

# Library benchmarks: index requests against their floor.
if wants requests && [[ -x $bin/request_bench ]]; then
    echo "== index requests"
    "$bin/request_bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --benchmark_format=csv >"$work/request.csv" 2>/dev/null
    medians "$work/request.csv" | tee "$work/request.txt"
    for timed in 0 1; do
        # A file holds at least its P unique parameters: P=50 starts at M=100.
        for pm in 1:10 10:10 50:100; do
            p=${pm%:*} m=${pm#*:}
            if small=$(time_of "BM_IndexRequest/P:$p/M:$m/timed:$timed" "$work/request.txt") &&
                large=$(time_of "BM_IndexRequest/P:$p/M:1000/timed:$timed" "$work/request.txt"); then
                line "request M=1000 / M=$m, P=$p, timed=$timed" "$(ratio "$large" "$small")" "<=" 1.2
            fi
        done
    done
    if req=$(time_of "BM_IndexRequest/P:10/M:1000/timed:0" "$work/request.txt") &&
        floor=$(time_of "BM_Floor/P:10/M:1000/timed:0" "$work/request.txt"); then
        line "request / floor, P=10, M=1000" "$(ratio "$req" "$floor")" "<=" 1.5
    fi
fi

# Shared cursors in Redis (built where hiredis is): a request against a PING
# and a bare HINCRBY round trip and the in-process request (interleaved
# rounds, medians); 1 against 8 controller processes under appendfsync
# always, where the server writes the waiting requests with one fsync.
if wants store && [[ -x $bin/store_bench ]]; then
    echo "== shared cursors in Redis"
    "$bin/store_bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --benchmark_format=csv >"$work/store.csv" 2>"$work/store.err"
    medians "$work/store.csv" | tee "$work/store.txt"
    grep '^server fcall' "$work/store.csv" || true
    ping=$(time_of "BM_Ping/real_time" "$work/store.txt")
    hincrby=$(time_of "BM_Hincrby/real_time" "$work/store.txt")
    note "HINCRBY round trip / PING" "$(ratio "$hincrby" "$ping")"
    for p in 1 10; do
        always=$(time_of "BM_StoreRequest/P:$p/real_time" "$work/store.txt")
        everysec=$(time_of "BM_StoreRequestEverysec/P:$p/real_time" "$work/store.txt")
        local_us=$(time_of "BM_LocalRequest/P:$p/real_time" "$work/store.txt")
        goal=$([[ $p == 1 ]] && echo 1.8 || echo 2.5)
        line "store request / PING, P=$p, appendfsync everysec" "$(ratio "$everysec" "$ping")" "<=" "$goal"
        note "store request / HINCRBY, P=$p, appendfsync everysec" "$(ratio "$everysec" "$hincrby")"
        note "store request / PING, P=$p, appendfsync always" "$(ratio "$always" "$ping")"
        note "store request / in-process request, P=$p, everysec" "$(ratio "$everysec" "$local_us")"
        note "in-process request / PING, P=$p" "$(ratio "$local_us" "$ping")"
    done
    one=$("$bin/store_bench" --throughput 1 3 | awk '/^throughput/ { print $3 }')
    eight=$("$bin/store_bench" --throughput 8 3 | awk '/^throughput/ { print $3 }')
    echo "requests/s (appendfsync always): 1 process $one, 8 processes $eight"
    line "requests/s, 8 processes / 1 process, always" "$(ratio "$eight" "$one")" ">=" 4
fi

# rowpipe serve: a take over keep-alive loopback HTTP against an empty
# handler of the same HTTP server (same daemon, limits and 4 threads), in
# interleaved rounds of 1 and 64 clients; each figure is the median of the
# rounds.
if wants serve && [[ -x $bin/serve_bench ]]; then
    echo "== rowpipe serve over HTTP"
    serve_dir=$work/serve
    mkdir -p "$serve_dir"
    { echo id; seq 1 1000; } >"$serve_dir/data.csv"
    printf '[General]\nParameterFile=params.ini\n' >"$serve_dir/script.ini"
    printf '[parameter:Id]\nType=Unique\nDataFile=data.csv\nGenerateNewVal=EachIteration\n' >"$serve_dir/params.ini"
    printf '[Iterations]\nNumOfIterations=1\n' >"$serve_dir/config.ini"
    sleep 3 # files younger than 3 s are read again at every request
    # The row limit is off: the timed takes run far past the 1,000 rows.
    "$bin/rowpipe" serve --port 0 --no-row-limit --threads 4 \
        --script "b=$serve_dir/script.ini,$serve_dir/config.ini" >"$serve_dir/serve.out" 2>"$serve_dir/serve.err" &
    serve_pid=$!
    "$bin/serve_bench" empty-server 4 >"$serve_dir/empty.out" 2>&1 &
    empty_pid=$!
    # port_of FILE: the port of the "listening on" line, waited for up to 10 s.
    port_of() {
        local i
        for ((i = 0; i < 100; i++)); do
            if grep -q 'listening on' "$1"; then
                grep -o '[0-9]*$' "$1" | head -1
                return 0
            fi
            sleep 0.1
        done
        echo "no listening line in $1" >&2
        return 1
    }
    serve_port=$(port_of "$serve_dir/serve.out")
    empty_port=$(port_of "$serve_dir/empty.out")
    rounds=${SERVE_ROUNDS:-5}
    for ((r = 0; r < rounds; r++)); do
        for c in 1 64; do
            "$bin/serve_bench" load "$serve_port" /v1/take '{"script":"b"}' "$c" 2 >>"$serve_dir/take_$c.txt"
            "$bin/serve_bench" load "$empty_port" /v1/take '{"script":"b"}' "$c" 2 >>"$serve_dir/empty_$c.txt"
        done
    done
    kill -TERM "$serve_pid" "$empty_pid"
    wait "$serve_pid" "$empty_pid" || true
    # column FILE N: the median of column N.
    column() { awk -v n="$2" '{ print $n }' "$1" >"$1.col" && median "$1.col"; }
    for c in 1 64; do
        take_p50=$(column "$serve_dir/take_$c.txt" 1) empty_p50=$(column "$serve_dir/empty_$c.txt" 1)
        take_p99=$(column "$serve_dir/take_$c.txt" 2) empty_p99=$(column "$serve_dir/empty_$c.txt" 2)
        echo "$c clients: take p50 ${take_p50} us p99 ${take_p99} us; empty p50 ${empty_p50} us p99 ${empty_p99} us" \
            "(medians of $rounds rounds)"
        line "serve take p50 / empty handler p50, $c clients" "$(ratio "$take_p50" "$empty_p50")" "<=" 1.5
        note "serve take p99 / empty handler p99, $c clients" "$(ratio "$take_p99" "$empty_p99")"
    done
    takes=$(column "$serve_dir/take_64.txt" 3)
    empty_rate=$(column "$serve_dir/empty_64.txt" 3)
    echo "64 clients: ${takes} takes/s, empty handler ${empty_rate} answers/s"
    line "serve takes/s with 64 clients" "$takes" ">=" 20000
    note "serve takes/s / empty handler answers/s, 64 clients" "$(ratio "$takes" "$empty_rate")"
fi

echo
echo "== ratios"
printf '%s\n' "${report[@]}"
