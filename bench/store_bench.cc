// Index requests with shared cursors in a Redis store of the benchmark's
// own, against a bare PING round trip to the same server and against the
// in-process request; and requests per second of 1 and N controller
// processes (--throughput N SECONDS, printed as "throughput N rate").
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
Script script_of(int p) {
    std::string params;
    for (int i = 0; i < p; ++i) {
        const std::string n = std::to_string(i);
        params.append("[parameter:P").append(n).append("]\nType=Unique\nDataFile=data").append(n);
        params.append(".csv\nRowCount=2000000000\n");
    }
    const std::string name = std::string("s").append(std::to_string(p));
    write(name + "_parameters.ini", params);
    return {write(name + "_script.ini", "[General]\nParameterFile=" + name + "_parameters.ini\n"),
            write(name + "_config.ini", "[Iterations]\nNumOfIterations=1\n")};
}

bool open_library(bool shared, const std::string &name_space, bool relaxed = false) {
    if (shared) {
        setenv("ROWPIPE_CURSOR_STORE", (relaxed ? g_relaxed_server : g_server)->url(name_space).c_str(), 1);
    } else {
        unsetenv("ROWPIPE_CURSOR_STORE");
    }
    return IS_PIPE_init(0, 0) == IS_PIPE_OK;
}

void request_loop(benchmark::State &state, bool shared, bool relaxed = false) {
    const int p = static_cast<int>(state.range(0));
    const Script s = script_of(p);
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

void BM_Ping(benchmark::State &state) {
    const timeval timeout{2, 0};
    redisContext *c = redisConnectWithTimeout("127.0.0.1", g_relaxed_server->port(), timeout);
    if (!c || c->err) {
        state.SkipWithError("no connection");
        if (c) redisFree(c);
        return;
    }
    for (auto _ : state) {
        auto *r = static_cast<redisReply *>(redisCommand(c, "PING"));
        if (!r) {
            state.SkipWithError("PING failed");
            break;
        }
        freeReplyObject(r);
    }
    redisFree(c);
}

BENCHMARK(BM_StoreRequest)->ArgName("P")->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(BM_StoreRequestEverysec)->ArgName("P")->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(BM_LocalRequest)->ArgName("P")->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(BM_Ping)->UseRealTime();

// processes controllers, each in a process of its own, run requests of a
// one-parameter script for the given time; answers their requests per
// second together.
double throughput(int processes, double seconds) {
    const Script s = script_of(1);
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
        g_relaxed_server = std::make_unique<store_test::RedisServer>(
            g_dir + "/relaxed", store_test::RedisServer::Options{.extra = {"--appendfsync", "everysec"}});
        if (store_test::redis_server_program().empty() || !g_server->start() || !g_relaxed_server->start()) {
            std::fprintf(stderr, "store_bench: redis-server is not installed or did not start\n");
            status = 1;
        } else if (argc == 4 && std::strcmp(argv[1], "--throughput") == 0) {
            const int processes = std::atoi(argv[2]);
            std::printf("throughput %d %.0f\n", processes, throughput(processes, std::atof(argv[3])));
        } else {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            // The server's own time per script call, for telling the script's
            // cost from the round trip's and the disk's.
            std::printf("server evalsha, appendfsync always: %s\n",
                        g_server->info_field("commandstats", "cmdstat_evalsha").c_str());
            std::printf("server evalsha, appendfsync everysec: %s\n",
                        g_relaxed_server->info_field("commandstats", "cmdstat_evalsha").c_str());
        }
        g_server.reset();
        g_relaxed_server.reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    return status;
}
