// Rows as values: a 10-row read through tsvc_read_records, with the service
// started, at rows near the start, the middle and the end of a data file
// that was counted before (the count and its record index are kept), and
// the memory of that index against the file's size.
//
// The data file is ROWPIPE_BENCH_ROWS_FILE when set (bench/run.sh makes a
// 1 GB one); otherwise a small one is generated here, enough for a smoke
// run.
//
//   record_read_bench [benchmark options]
//   record_read_bench --index-memory   prints "INDEX_BYTES FILE_BYTES PERCENT"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_system.h"
#include "scriptsvc.h"
#include "scriptsvc_records.h"
#include "service.h"

namespace {

constexpr int kRowsRead = 10;

struct File {
    std::string path;    // as given
    std::string native;  // as the service keys it
    std::filesystem::path dir;
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
};

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "record_read_bench: %s\n", what.c_str());
    std::exit(1);
}

// The service started, counting kept however young the file, and the file
// counted once: what every later read finds.
File &file() {
    static File f = [] {
        File made;
        if (const char *rows = std::getenv("ROWPIPE_BENCH_ROWS_FILE"); rows != nullptr && *rows != '\0') {
            made.path = rows;
        } else {
            made.dir = std::filesystem::temp_directory_path() / ("rowpipe-read-bench-" + std::to_string(::getpid()));
            std::filesystem::create_directories(made.dir);
            made.path = (made.dir / "rows.csv").string();
            std::ofstream out(made.path, std::ios::binary);
            out << "id,name,comment\n";
            for (int i = 1; i <= 50000; ++i) out << i << ",user" << i << ",\"a, \"\"quoted\"\"\nnote\"\n";
            if (!out) fail("cannot write " + made.path);
        }
        made.native = scriptsvc::absolute_path(scriptsvc::native_path(made.path));
        tsvc_init(0);
        scriptsvc::service()->counts.set_young_ns(0);
        tsvc_records *r = nullptr;
        if (tsvc_read_records(made.path.c_str(), ',', 1, 1, 1, &r) != 0) fail("cannot read " + made.path);
        made.rows = r->file_rows;
        tsvc_free_records(r);
        if (made.rows < 3 * kRowsRead) fail(made.path + " holds too few rows");
        made.bytes = std::filesystem::file_size(made.path);
        return made;
    }();
    return f;
}

void BM_ReadRows(benchmark::State &state) {
    const File &f = file();
    const std::uint64_t last_start = f.rows - kRowsRead + 1;
    const std::uint64_t first = state.range(0) == 0 ? 1 : state.range(0) == 1 ? f.rows / 2 : last_start;
    for (auto _ : state) {
        tsvc_records *r = nullptr;
        if (tsvc_read_records(f.path.c_str(), ',', 1, static_cast<int>(first), kRowsRead, &r) != 0 ||
            r->record_count != kRowsRead)
            fail("a read failed");
        benchmark::DoNotOptimize(r->records[kRowsRead - 1].fields[0].text);
        tsvc_free_records(r);
    }
    state.SetLabel("row " + std::to_string(first) + " of " + std::to_string(f.rows));
}
BENCHMARK(BM_ReadRows)->ArgName("at")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

int index_memory() {
    const File &f = file();
    const scriptsvc::RecordCount count = scriptsvc::service()->counts.count(f.native, ',');
    if (!count.records || !count.index) fail("no index kept for " + f.path);
    const std::size_t bytes = count.index->memory_bytes();
    std::printf("%zu %llu %.6f\n", bytes, static_cast<unsigned long long>(f.bytes),
                100.0 * static_cast<double>(bytes) / static_cast<double>(f.bytes));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int status = 0;
    if (argc == 2 && std::strcmp(argv[1], "--index-memory") == 0) {
        status = index_memory();
    } else {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    tsvc_close();
    if (!file().dir.empty()) std::filesystem::remove_all(file().dir);
    return status;
}
