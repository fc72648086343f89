// Index requests with shared cursors in a Redis store of the benchmark's
// own, against a bare PING and a bare HINCRBY round trip to the same server
// and against the in-process request; and requests per second of 1 and N
// controller processes (--throughput N SECONDS, printed as "throughput N
// rate"). The settings files are written once and made older than the
// settings cache's few seconds of doubt, as a run's files are: a request
// then reads them from the cache, and the figures are the store's.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "is_pipe.h"
#include "cursor_store.h"
#include "redis_server.h"

namespace {

std::string g_dir;
std::unique_ptr<store_test::RedisServer> g_server;          // appendfsync always
std::unique_ptr<store_test::RedisServer> g_relaxed_server;  // appendfsync everysec

std::string write(const std::string &name, const std::string &text) {
    const std::string path = g_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A script of p unique parameters, one data file each, whose row count is
// given (no data file is read); blocks of 1 row.
struct Script {
    std::string script, config;
};
Script write_script(int p) {
    std::string params;
    for (int i = 0; i < p; ++i) {
        const std::string n = std::to_string(i);
        params.append("[parameter:P").append(n).append("]\nType=Unique\nDataFile=data").append(n);
        params.append(".csv\nRowCount=2000000000\n");
    }
    const std::string name = std::string("s").append(std::to_string(p));
    const Script s{write(name + "_script.ini", "[General]\nParameterFile=" + name + "_parameters.ini\n"),
                   write(name + "_config.ini", "[Iterations]\nNumOfIterations=1\n")};
    const std::string prm = write(name + "_parameters.ini", params);
    const auto aged = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
    for (const std::string &file : {s.script, s.config, prm}) std::filesystem::last_write_time(file, aged);
    return s;
}

// The scripts of 1 and 10 parameters, written once.
const Script &script_of(int p) {
    static const Script one = write_script(1), ten = write_script(10);
    return p == 1 ? one : ten;
}

bool open_library(bool shared, const std::string &name_space, bool relaxed = false) {
    if (shared) {
        const std::string url = (relaxed ? g_relaxed_server : g_server)->url(name_space);
        // Created by an operator before the run; the controllers only join.
        if (store_test::admin(url, "create").code != CSTORE_OK && store_test::admin(url, "show").code != CSTORE_OK)
            return false;
        setenv("ROWPIPE_CURSOR_STORE", url.c_str(), 1);
    } else {
        unsetenv("ROWPIPE_CURSOR_STORE");
    }
    return IS_PIPE_init(0, 0) == IS_PIPE_OK;
}

void request_loop(benchmark::State &state, bool shared, bool relaxed = false) {
    const int p = static_cast<int>(state.range(0));
    const Script &s = script_of(p);
    if (!open_library(shared, "bench" + std::to_string(p) + (shared ? "s" : "l"), relaxed)) {
        state.SkipWithError("the library did not open");
        return;
    }
    std::vector<char> out(1 << 16);
    for (auto _ : state) {
        if (IS_PIPE_Get_Indexes("g", s.script.c_str(), s.config.c_str(), out.data()) != IS_PIPE_OK) {
            state.SkipWithError("a request failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    IS_PIPE_close();
}

void BM_StoreRequest(benchmark::State &state) { request_loop(state, true); }
void BM_StoreRequestEverysec(benchmark::State &state) { request_loop(state, true, true); }
void BM_LocalRequest(benchmark::State &state) { request_loop(state, false); }

// One command's round trip on the everysec server, as the store's requests
// make it: TCP_NODELAY is what hiredis sets too.
void round_trips(benchmark::State &state, const char *command) {
    const timeval timeout{2, 0};
    redisContext *c = redisConnectWithTimeout("127.0.0.1", g_relaxed_server->port(), timeout);
    if (!c || c->err) {
        state.SkipWithError("no connection");
        if (c) redisFree(c);
        return;
    }
    for (auto _ : state) {
        auto *r = static_cast<redisReply *>(redisCommand(c, command));
        if (!r) {
            state.SkipWithError("the command failed");
            break;
        }
        freeReplyObject(r);
    }
    redisFree(c);
}

void BM_Ping(benchmark::State &state) { round_trips(state, "PING"); }
// The smallest write a request could be: one field counted up.
void BM_Hincrby(benchmark::State &state) { round_trips(state, "HINCRBY rowpipe:bench:plain n 1"); }

BENCHMARK(BM_StoreRequest)->ArgName("P")->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(BM_StoreRequestEverysec)->ArgName("P")->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(BM_LocalRequest)->ArgName("P")->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(BM_Ping)->UseRealTime();
BENCHMARK(BM_Hincrby)->UseRealTime();

// processes controllers, each in a process of its own, run requests of a
// one-parameter script for the given time; answers their requests per
// second together.
double throughput(int processes, double seconds) {
    const Script &s = script_of(1);
    std::vector<int> pipes;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        int fds[2];
        if (pipe(fds) != 0) return 0;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            long count = 0;
            if (open_library(true, "throughput" + std::to_string(processes))) {
                std::vector<char> out(1 << 12);
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                while (std::chrono::steady_clock::now() < end) {
                    if (IS_PIPE_Get_Indexes("g", s.script.c_str(), s.config.c_str(), out.data()) != IS_PIPE_OK) break;
                    ++count;
                }
                IS_PIPE_close();
            }
            if (::write(fds[1], &count, sizeof count) != sizeof count) _exit(1);
            _exit(0);
        }
        close(fds[1]);
        pipes.push_back(fds[0]);
        children.push_back(pid);
    }
    long total = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        long count = 0;
        if (read(pipes[i], &count, sizeof count) == sizeof count) total += count;
        close(pipes[i]);
        waitpid(children[i], nullptr, 0);
    }
    return total / seconds;
}

}  // namespace

int main(int argc, char **argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "rowpipe-store-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    g_dir = pattern;
    int status = 0;
    {
        g_server = std::make_unique<store_test::RedisServer>(g_dir + "/redis");
        g_relaxed_server =
            std::make_unique<store_test::RedisServer>(g_dir + "/relaxed", store_test::RedisServer::Options{
                                                                              .append_only = true,
                                                                              .extra = {"--appendfsync", "everysec"},
                                                                              .port = 0,
                                                                              .until_loading = false,
                                                                          });
        if (store_test::redis_server_program().empty() || !g_server->start() || !g_relaxed_server->start()) {
            std::fprintf(stderr, "store_bench: redis-server is not installed or did not start\n");
            status = 1;
        } else if (store_test::admin(g_server->url("bench"), "install").code != CSTORE_OK ||
                   store_test::admin(g_relaxed_server->url("bench"), "install").code != CSTORE_OK) {
            std::fprintf(stderr, "store_bench: the store's function library could not be installed\n");
            status = 1;
        } else if (argc == 4 && std::strcmp(argv[1], "--throughput") == 0) {
            const int processes = std::atoi(argv[2]);
            std::printf("throughput %d %.0f\n", processes, throughput(processes, std::atof(argv[3])));
        } else {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            // The server's own time per function call, for telling the
            // function's cost from the round trip's and the disk's.
            std::printf("server fcall, appendfsync always: %s\n",
                        g_server->info_field("commandstats", "cmdstat_fcall").c_str());
            std::printf("server fcall, appendfsync everysec: %s\n",
                        g_relaxed_server->info_field("commandstats", "cmdstat_fcall").c_str());
        }
        g_server.reset();
        g_relaxed_server.reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    return status;
}
