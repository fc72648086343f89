// scriptsvc benchmarks: a warm cached settings read against parsing the
// file afresh (and the stat that bounds a checked read from below), the
// settings reads of one request in small and large parameter files, and
// row counting of a data file with each kernel.
//
// The data file is ROWPIPE_BENCH_ROWS_FILE when set (bench/run.sh makes a
// 1 GB one and times `wc -l` on it in the same run); otherwise a small one
// is generated here, which is enough for a smoke run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "file_system.h"
#include "ini_file.h"
#include "row_counter.h"
#include "scriptsvc.h"
#include "settings_cache.h"

namespace {

constexpr int kParameters = 1000;
constexpr int kSmallParameters = 10;

struct Files {
    std::string dir;
    std::string parameters;        // a parameter file of kParameters sections
    std::string small_parameters;  // one of kSmallParameters sections
    std::string rows;              // the data file to count
    std::size_t rows_bytes = 0;
    std::chrono::steady_clock::time_point written;
};

Files &files() {
    static Files f;
    return f;
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// A parameter file as a controller writes it: the keys rowpipe reads, nine
// per parameter.
std::string parameter_file_text(int parameters) {
    std::string text;
    for (int i = 0; i < parameters; ++i) {
        const std::string n = std::to_string(i);
        text += "[parameter:P" + n + "]\nType=" + (i % 10 == 0 ? "Unique" : "Sequential") + "\nDataFile=data\\table" +
                n +
                ".csv\nRowCount=100000\nFirstRow=1\nDelimiter=,\n"
                "GenerateNewVal=EachIteration\nNotEnoughRowsPolicy=AbortVuser\n"
                "RowsInInstance=1\nNumOfTotalIterations=0\n";
    }
    return text;
}

std::string small_rows_text() {
    std::string text = "id,comment\n";
    for (int i = 0; i < 200000; ++i)
        text += std::to_string(i) + (i % 20 == 0 ? ",\"two\nlines\"\n" : ",plain comment text\n");
    return text;
}

void set_up() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scriptsvc-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    Files &f = files();
    f.dir = pattern;
    f.parameters = f.dir + "/parameters.ini";
    write_file(f.parameters, parameter_file_text(kParameters));
    f.small_parameters = f.dir + "/small_parameters.ini";
    write_file(f.small_parameters, parameter_file_text(kSmallParameters));
    if (const char *rows = std::getenv("ROWPIPE_BENCH_ROWS_FILE"); rows != nullptr && *rows != '\0') {
        f.rows = rows;
    } else {
        f.rows = f.dir + "/rows.csv";
        write_file(f.rows, small_rows_text());
    }
    std::error_code ec;
    f.rows_bytes = static_cast<std::size_t>(std::filesystem::file_size(f.rows, ec));
    f.written = std::chrono::steady_clock::now();
}

// The cache re-reads files changed within the last few seconds; a warm read
// is one of a file older than that. Called before the timed loops.
void wait_until_settings_are_old() {
    std::this_thread::sleep_until(files().written + std::chrono::nanoseconds(scriptsvc::SettingsCache::kYoungFileNs) +
                                  std::chrono::milliseconds(200));
}

void tear_down() {
    std::error_code ec;
    std::filesystem::remove_all(files().dir, ec);
}

// Reading one setting the way a reader without a cache must: the whole
// file read and parsed, then one lookup.
void BM_SettingsFreshParse(benchmark::State &state) {
    const std::string &path = files().parameters;
    for (auto _ : state) {
        std::vector<char> text;
        scriptsvc::FileStamp stamp;
        if (!scriptsvc::read_whole_file(path, text, stamp)) state.SkipWithError("cannot read the parameter file");
        const auto file = scriptsvc::IniFile::parse(std::move(text));
        benchmark::DoNotOptimize(file.find("parameter:P500", "Type"));
    }
}
BENCHMARK(BM_SettingsFreshParse)->Unit(benchmark::kMicrosecond);

// One warm read through the service, outside a call mark: the file is
// checked (one stat), then served from the cache.
void BM_SettingsCachedRead(benchmark::State &state) {
    wait_until_settings_are_old();
    const char *path = files().parameters.c_str();
    char out[64];
    if (tsvc_get_usr_param(path, "parameter:P500", "Type", "", out, sizeof out) <= 0)
        state.SkipWithError("setting not found");
    for (auto _ : state)
        benchmark::DoNotOptimize(tsvc_get_usr_param(path, "parameter:P500", "Type", "", out, sizeof out));
}
BENCHMARK(BM_SettingsCachedRead)->Unit(benchmark::kMicrosecond);

// One warm read inside a call mark whose first read already checked the
// file: the lookup alone.
void BM_SettingsCachedReadInMark(benchmark::State &state) {
    const char *path = files().parameters.c_str();
    char out[64];
    wait_until_settings_are_old();
    tsvc_begin_call();
    if (tsvc_get_usr_param(path, "parameter:P500", "Type", "", out, sizeof out) <= 0)
        state.SkipWithError("setting not found");
    for (auto _ : state)
        benchmark::DoNotOptimize(tsvc_get_usr_param(path, "parameter:P500", "Type", "", out, sizeof out));
    tsvc_end_call();
}
BENCHMARK(BM_SettingsCachedReadInMark)->Unit(benchmark::kMicrosecond);

// The floor of a checked read: the stat of the file.
void BM_SettingsStat(benchmark::State &state) {
    const char *path = files().parameters.c_str();
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(::stat(path, &st));
}
BENCHMARK(BM_SettingsStat)->Unit(benchmark::kMicrosecond);

// The settings reads of one request: P = 10 parameters spread over a file of
// M parameters, five keys each, in one call mark (one stat of the file).
// Flat in M when lookups do not depend on the file's size.
void BM_SettingsRequestReads(benchmark::State &state) {
    const int m = static_cast<int>(state.range(0));
    const std::string &path = m == kParameters ? files().parameters : files().small_parameters;
    std::vector<std::string> sections;
    for (int i = 0; i < 10; ++i) sections.push_back("parameter:P" + std::to_string(i * m / 10));
    const char *keys[] = {"GenerateNewVal", "NumOfTotalIterations", "RowsInInstance", "NotEnoughRowsPolicy", "Type"};
    char out[260];
    wait_until_settings_are_old();
    for (auto _ : state) {
        tsvc_begin_call();
        for (const std::string &section : sections)
            for (const char *key : keys)
                benchmark::DoNotOptimize(tsvc_get_usr_param(path.c_str(), section.c_str(), key, "", out, sizeof out));
        tsvc_end_call();
    }
}
BENCHMARK(BM_SettingsRequestReads)
    ->ArgName("M")
    ->Arg(kSmallParameters)
    ->Arg(kParameters)
    ->Unit(benchmark::kMicrosecond);

void BM_CountRows(benchmark::State &state) {
    const auto kernel = static_cast<scriptsvc::RowKernel>(state.range(0));
    if (kernel == scriptsvc::RowKernel::Avx2 && !scriptsvc::avx2_kernel_available()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    std::uint64_t records = 0;
    for (auto _ : state) {
        auto counted = scriptsvc::count_file_records(files().rows, ',', scriptsvc::kDefaultBlockSize, kernel);
        if (!counted) state.SkipWithError("cannot read the data file");
        records = counted.value_or(0);
        benchmark::DoNotOptimize(records);
    }
    // As a label: counters print rounded. bench/run.sh checks it.
    state.SetLabel("rows=" + std::to_string(scriptsvc::rows_from_records(records, true)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(files().rows_bytes));
}
BENCHMARK(BM_CountRows)
    ->ArgName("kernel")
    ->Arg(static_cast<int>(scriptsvc::RowKernel::Best))
    ->Arg(static_cast<int>(scriptsvc::RowKernel::Avx2))
    ->Arg(static_cast<int>(scriptsvc::RowKernel::Portable))
    ->Arg(static_cast<int>(scriptsvc::RowKernel::Scalar))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    set_up();
    tsvc_init(0);
    benchmark::RunSpecifiedBenchmarks();
    tsvc_close();
    benchmark::Shutdown();
    tear_down();
    return 0;
}
