#!/usr/bin/env bash
# Builds and checks rowpipe. Usage: ./build.sh [MODE...]   (default: build)
#
#   format    the tree's C and C++ files checked against .clang-format with
#             Debian's clang-format 14 (clang-format --dry-run -Werror)
#   build     configure and build the release tree (build/)
#   example   build, then build and run the example scenario
#   test      build, install Artillery into the build tree (npm), then run
#             the whole test suite
#   clang     whole suite built with clang/clang++ and run (build-clang/), so
#             that code leaning on one compiler's leniency is caught
#   sanitize  whole suite built with AddressSanitizer + UBSan (build-asan/)
#   valgrind  the tests labelled memcheck under valgrind memcheck
#   fuzz      libFuzzer targets built with clang, each run for FUZZ_SECONDS
#   m32       library, services and tests built with -m32 and run (build-m32/)
#   windows   32-bit Windows DLLs and programs cross-built with mingw-w64, the
#             suite run under Wine (build-windows/; docs/windows.md)
#   bench     the benchmarks (bench/run.sh)
#
# Missing Debian packages are installed with apt-get (as root, or through
# sudo) before a mode needs them; while another package job holds the
# apt/dpkg lock, apt-get waits for it (APT_LOCK_WAIT). Environment:
#   BUILD_DIR     tree of the release build (default: build); the other
#                 modes use BUILD_DIR-clang, BUILD_DIR-asan, BUILD_DIR-m32,
#                 BUILD_DIR-fuzz, BUILD_DIR-windows
#   BUILD_TYPE    CMake build type of the release tree (default: RelWithDebInfo)
#   FUZZ_SECONDS  time per fuzz target (default: 60)
#   JOBS          parallel jobs (default: nproc)
#   APT_LOCK_WAIT seconds to wait for another package job's lock (default: 300)
#   CI            when "true", warnings are errors
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"
SRC_DIR=$PWD
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}
APT_LOCK_WAIT=${APT_LOCK_WAIT:-300}
APT_LOCK_POLL=${APT_LOCK_POLL:-5}

BASE_PACKAGES=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
               nlohmann-json3-dev pkg-config)
# The Redis cursor store (stores/redis) and its tests' server; the 32-bit
# builds go without them.
STORE_PACKAGES=(redis-server libhiredis-dev)
# rowpipe serve's HTTP server (serve/, 64-bit builds only).
SERVE_PACKAGES=(libmicrohttpd-dev)
# The Python binding's tests: Debian's python3, and Locust for the
# distributed end-to-end test (it is skipped where Locust is missing).
PYTHON_TEST_PACKAGES=(python3 python3-locust)
# Node.js and npm for Artillery (installed from the npm registry into the
# build tree); Debian's, where the machine has no Node.js of its own.
NODE_PACKAGES=(nodejs npm)

log() { printf '\n== %s\n' "$*"; }
die() { printf 'build.sh: %s\n' "$*" >&2; exit 1; }

werror() { if [[ ${CI:-} == true ]]; then echo ON; else echo OFF; fi; }

# Runs apt-get (through sudo when not root). While another package job holds
# apt's or dpkg's lock, it says so and tries again every few seconds, for up
# to APT_LOCK_WAIT seconds in all; any other failure, or a lock still held at
# the end, shows apt's output and fails. apt's progress goes to a log, shown
# only on failure.
apt_get() {
    local sudo=() apt_log deadline=$((SECONDS + APT_LOCK_WAIT)) waiting=0
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    apt_log=$(mktemp)
    while :; do
        if "${sudo[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$apt_log" 2>&1; then
            rm -f "$apt_log"
            return 0
        fi
        if ! grep -Eq 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$apt_log" ||
            ((SECONDS >= deadline)); then
            cat "$apt_log" >&2
            rm -f "$apt_log"
            return 1
        fi
        if ((!waiting)); then
            printf 'build.sh: another package job holds the apt/dpkg lock; waiting for it (up to %ss)\n' \
                "$APT_LOCK_WAIT" >&2
            waiting=1
        fi
        sleep "$APT_LOCK_POLL"
    done
}

# Installs the packages that are not installed yet; apt-get update runs once,
# and only when something is missing.
APT_UPDATED=0
need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null; then
        die "packages missing and not root: ${missing[*]}"
    fi
    log "installing ${missing[*]}"
    if ((APT_UPDATED == 0)); then
        apt_get update -qq || die "apt-get update failed"
        APT_UPDATED=1
    fi
    apt_get install -y -qq --no-install-recommends "${missing[@]}" || die "could not install ${missing[*]}"
}

# configure DIR [CMAKE ARGS...]
configure() {
    local dir=$1
    shift
    cmake -S "$SRC_DIR" -B "$dir" -DROWPIPE_WERROR="$(werror)" "$@"
}

build_tree() { cmake --build "$1" -j "$JOBS" "${@:2}"; }

run_ctest() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$JOBS" "$@"
}

mode_build() {
    need_packages "${BASE_PACKAGES[@]}" "${STORE_PACKAGES[@]}" "${SERVE_PACKAGES[@]}"
    configure "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
    build_tree "$BUILD_DIR"
}

mode_example() {
    mode_build
    build_tree "$BUILD_DIR" --target run_example
}

# Node.js from elsewhere (such as NodeSource's nodejs, which carries npm)
# counts: only a machine without npm gets Debian's packages.
need_node() { command -v npm >/dev/null || need_packages "${NODE_PACKAGES[@]}"; }

# Artillery into the build tree, as package-lock.json pins it. Where the npm
# registry does not answer, its test is skipped; any other failure stops.
install_artillery() {
    local dir=$1
    build_tree "$dir" --target artillery_install && return 0
    if ! timeout 60 npm ping >/dev/null 2>&1; then
        printf 'build.sh: the npm registry does not answer: Artillery is not installed and its test will be skipped\n' >&2
        return 0
    fi
    die "installing Artillery failed (the npm registry answers): see npm's output above"
}

mode_test() {
    need_packages "${PYTHON_TEST_PACKAGES[@]}"
    need_node
    mode_build
    install_artillery "$BUILD_DIR"
    log "test suite ($BUILD_DIR)"
    run_ctest "$BUILD_DIR"
}

mode_clang() {
    need_packages clang "${BASE_PACKAGES[@]}" "${SERVE_PACKAGES[@]}"
    local dir=$BUILD_DIR-clang
    configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    build_tree "$dir"
    log "test suite built with clang ($dir)"
    run_ctest "$dir"
}

sanitizer_env() {
    export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
}

mode_sanitize() {
    need_packages "${BASE_PACKAGES[@]}" "${STORE_PACKAGES[@]}" "${SERVE_PACKAGES[@]}"
    local dir=$BUILD_DIR-asan
    configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROWPIPE_SANITIZE=address,undefined
    sanitizer_env
    build_tree "$dir"
    log "test suite under ASan + UBSan ($dir)"
    run_ctest "$dir"
}

mode_valgrind() {
    need_packages valgrind
    [[ -f $BUILD_DIR/CMakeCache.txt ]] || mode_build
    build_tree "$BUILD_DIR"
    log "tests labelled memcheck under valgrind memcheck ($BUILD_DIR)"
    # A definite or indirect leak, or any memory error, makes valgrind exit
    # with 97 and so fails the test.
    local opts="--tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect"
    opts+=" --errors-for-leak-kinds=definite,indirect --error-exitcode=97"
    opts+=" --track-fds=no --num-callers=30 --trace-children=no"
    ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j "$JOBS" -L memcheck \
        -T memcheck \
        --overwrite MemoryCheckCommand="$(command -v valgrind)" \
        --overwrite MemoryCheckCommandOptions="$opts"
}

mode_fuzz() {
    need_packages clang libclang-rt-14-dev "${BASE_PACKAGES[@]}" "${STORE_PACKAGES[@]}"
    local dir=$BUILD_DIR-fuzz
    # The libraries get coverage instrumentation; only the targets link the
    # fuzzer driver.
    configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
        -DROWPIPE_SANITIZE=address,undefined -DROWPIPE_BUILD_FUZZ=ON \
        -DROWPIPE_BUILD_TESTS=OFF -DROWPIPE_BUILD_TOOLS=OFF
    build_tree "$dir"
    sanitizer_env
    "$SRC_DIR/fuzz/run.sh" "$dir/bin/fuzz" "$dir/fuzz-work" "$FUZZ_SECONDS"
}

mode_m32() {
    need_packages g++-multilib googletest "${BASE_PACKAGES[@]}"
    local dir=$BUILD_DIR-m32 flags=-m32
    # Debian's libgtest-dev is 64-bit only: GoogleTest is built from its
    # source package inside this tree, with the same flags.
    configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
        -DCMAKE_MODULE_LINKER_FLAGS="$flags" -DROWPIPE_STORE_REDIS=OFF \
        -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES="$SRC_DIR/cmake/gtest-from-source.cmake" \
        -DROWPIPE_GTEST_SOURCE_DIR=/usr/src/googletest
    build_tree "$dir"
    log "test suite, 32-bit ($dir)"
    run_ctest "$dir"
}

mode_windows() {
    # Wine runs the 32-bit programs with the i386 architecture's packages.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        local sudo=()
        [[ $(id -u) -eq 0 ]] || sudo=(sudo)
        log "adding the i386 architecture for Wine"
        "${sudo[@]}" dpkg --add-architecture i386
        APT_UPDATED=0 # the new architecture's package lists are still to fetch
    fi
    need_packages g++-mingw-w64-i686 wine wine32:i386 googletest "${BASE_PACKAGES[@]}"
    local dir=$BUILD_DIR-windows
    configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$SRC_DIR/cmake/toolchain-mingw-i686.cmake" -DROWPIPE_STORE_REDIS=OFF \
        -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES="$SRC_DIR/cmake/gtest-from-source.cmake" \
        -DROWPIPE_GTEST_SOURCE_DIR=/usr/src/googletest
    build_tree "$dir"
    # A Wine prefix of this tree's own, made once before the tests start in
    # parallel; no offer to install Mono or Gecko, which nothing here needs.
    export WINEPREFIX WINEDEBUG=-all
    WINEPREFIX="$(cd "$dir" && pwd)/wineprefix"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init
    log "test suite, 32-bit Windows under Wine ($dir)"
    run_ctest "$dir"
    wineserver --wait
}

mode_format() {
    need_packages clang-format git
    local files=()
    mapfile -t files < <(git -C "$SRC_DIR" ls-files '*.c' '*.cc' '*.h')
    ((${#files[@]})) || die "no C or C++ files found to check"
    log "formatting of ${#files[@]} files ($(clang-format --version))"
    clang-format --dry-run -Werror "${files[@]}" ||
        die "files differ from .clang-format: run clang-format -i on the files named above"
}

mode_bench() { "$SRC_DIR/bench/run.sh"; }

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

(($#)) || set -- build
for mode in "$@"; do
    case $mode in
    format | build | example | test | clang | sanitize | valgrind | fuzz | m32 | windows | bench) "mode_$mode" ;;
    -h | --help | help) usage ;;
    *) usage >&2; die "unknown mode: $mode" ;;
    esac
done
