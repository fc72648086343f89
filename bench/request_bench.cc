// Index requests and the unique iteration query against the floor that
// freshness allows: one stat per settings file a request touches, plus the
// table lookups and fragment formats of its unique parameters.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "is_pipe.h"
#include "kvtab.h"
#include "osglue.h"

namespace {

// A script with m parameters, p of them unique, each on its own data file
// whose row count is given (so no data file is read).
class Scenario {
public:
    Scenario(int p, int m, bool timed) {
        std::string pattern = (std::filesystem::temp_directory_path() / "rowpipe-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
        std::string params;
        for (int i = 0; i < m; ++i) {
            const bool unique = i < p;
            params += "[parameter:P" + std::to_string(i) + "]\nType=" + (unique ? "Unique" : "Sequential") +
                      "\nDataFile=data" + std::to_string(i) +
                      ".csv\nRowCount=1000000000\n"
                      "GenerateNewVal=EachIteration\nDelimiter=,\n";
        }
        write("parameters.ini", params);
        script_ = write("script.ini", "[General]\nParameterFile=parameters.ini\n");
        config_ = write("config.ini", timed ? "[Iterations]\nIterationPace=10\n" : "[Iterations]\nNumOfIterations=1\n");
        run_logic_config_ = write("rl_config_config.ini", "[General]\nDefaultRunLogic=run_logic.ini\n");
        write("run_logic.ini", "[RunLogicRunRoot]\n");
        files_ = {script_, dir_ + "/parameters.ini", config_};
    }
    ~Scenario() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::string &script() const { return script_; }
    const std::string &config() const { return config_; }
    const std::vector<std::string> &files() const { return files_; }
    const std::string &run_logic_config() const { return run_logic_config_; }

private:
    std::string write(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_, script_, config_, run_logic_config_;
    std::vector<std::string> files_;
};

// Scenarios are made once, before any benchmark runs, and then left to age:
// the service reads again any file changed in the last few seconds (file
// times are too coarse to trust younger files), which a real run's settings
// are not.
Scenario &scenario(int p, int m, bool timed) {
    static std::map<std::tuple<int, int, bool>, std::unique_ptr<Scenario>> made;
    auto &s = made[{p, m, timed}];
    if (!s) s = std::make_unique<Scenario>(p, m, timed);
    return *s;
}

void make_all_scenarios() {
    for (int p : {1, 10, 50})
        for (int m : {10, 100, 1000})
            for (bool timed : {false, true}) scenario(p, m, timed);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
}

void BM_IndexRequest(benchmark::State &state) {
    const int p = static_cast<int>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    const bool timed = state.range(2) != 0;
    Scenario &s = scenario(p, m, timed);
    IS_PIPE_init(0, 0);
    std::vector<char> out(64 * 1024);
    for (auto _ : state) {
        const int code = IS_PIPE_Get_Indexes_With_Time("bench", s.script().c_str(), s.config().c_str(), out.data(),
                                                       timed ? 1000 : -1);
        if (code != IS_PIPE_OK) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(out.data());
    }
    IS_PIPE_close();
}
// A parameter file holds at least its P unique parameters.
void requests_and_files(benchmark::internal::Benchmark *b, bool timed_too) {
    for (int p : {1, 10, 50})
        for (int m : {10, 100, 1000})
            if (p <= m) {
                b->Args({p, m, 0});
                if (timed_too) b->Args({p, m, 1});
            }
}

BENCHMARK(BM_IndexRequest)
    ->ArgNames({"P", "M", "timed"})
    ->Apply([](benchmark::internal::Benchmark *b) { requests_and_files(b, true); })
    ->Unit(benchmark::kMicrosecond);

// What any fresh request must do at the least: see whether each settings
// file changed, find each cursor, write each fragment.
void BM_Floor(benchmark::State &state) {
    const int p = static_cast<int>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    Scenario &s = scenario(p, m, false);
    ht_table *table = ht_open(2048);
    std::vector<std::string> keys;
    std::vector<int> rows(p, 1);
    for (int i = 0; i < p; ++i) {
        keys.push_back("1bench" + s.files()[0] + std::to_string(i));
        ht_add(table, keys.back().c_str(), &rows[i]);
    }
    char out[64 * 1024];
    for (auto _ : state) {
        for (const std::string &f : s.files()) {
            struct stat st;
            benchmark::DoNotOptimize(stat(f.c_str(), &st));
        }
        std::size_t length = 0;
        for (int i = 0; i < p; ++i) {
            auto *row = static_cast<int *>(ht_get(table, keys[i].c_str()));
            char first[34], last[34];
            os_itoa(*row, first, 10);
            os_itoa(*row, last, 10);
            ++*row;
            length += static_cast<std::size_t>(
                std::snprintf(out + length, sizeof out - length, " \"-P%d\" %s-%s", i, first, last));
        }
        benchmark::DoNotOptimize(out);
    }
    ht_close(table);
}
BENCHMARK(BM_Floor)
    ->ArgNames({"P", "M", "timed"})
    ->Apply([](benchmark::internal::Benchmark *b) { requests_and_files(b, false); })
    ->Unit(benchmark::kMicrosecond);

void BM_UniqueIterationQuery(benchmark::State &state) {
    const int p = static_cast<int>(state.range(0));
    Scenario &s = scenario(p, 1000, false);
    const std::string config = s.run_logic_config();
    IS_PIPE_init(0, 0);
    int iterations = 0, row_count = 0;
    char name[IS_PIPE_PARAM_NAME_SIZE];
    for (auto _ : state) {
        IS_PIPE_Get_Unique_Param_Iteration_Num(s.script().c_str(), config.c_str(), 10, -1, &iterations, name,
                                               &row_count);
        benchmark::DoNotOptimize(iterations);
    }
    IS_PIPE_Reset_Scheduler_Type();
    IS_PIPE_close();
}
BENCHMARK(BM_UniqueIterationQuery)->ArgName("P")->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    make_all_scenarios();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
