// Closing releases everything that opening and serving cached: test-info
// lists, row cursors, tables, the catalog handle and the service's parsed
// settings files. Memory checkers only see what is lost at the end of a
// program, not what a library still holds in a cache it would free later;
// here the heap in use is compared across whole open-serve-close cycles,
// which must leave it exactly as they found it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "is_pipe.h"
#include "scenario.h"
#include "temp_dir.h"

namespace {

struct Script {
    std::string script;
    std::string config;
};

// Opens the library, asks everything of two scripts under two scopes, and
// closes it again.
void serve_and_close(const std::vector<Script> &scripts) {
    ASSERT_EQ(IS_PIPE_init(0, IS_PIPE_FLAG_LIMIT_TO_ROWS), IS_PIPE_OK);
    char output[512];
    char text[IS_PIPE_ERROR_TEXT_SIZE];
    char name[IS_PIPE_PARAM_NAME_SIZE];
    for (const Script &s : scripts) {
        EXPECT_EQ(IS_PIPE_Is_Unique_Param(s.script.c_str(), s.config.c_str()), 1);
        for (const char *scope : {"scope-a", "scope-b"}) {
            EXPECT_EQ(IS_PIPE_Get_Indexes(scope, s.script.c_str(), s.config.c_str(), output), IS_PIPE_OK);
            EXPECT_EQ(IS_PIPE_Get_Indexes_With_Time(scope, s.script.c_str(), s.config.c_str(), output, 60), IS_PIPE_OK);
        }
        int iterations = 0, rows = 0;
        EXPECT_EQ(
            IS_PIPE_Get_Unique_Param_Iteration_Num(s.script.c_str(), s.config.c_str(), 4, -1, &iterations, name, &rows),
            IS_PIPE_OK);
        // Divided among the 4 vusers now, until planning is switched back.
        EXPECT_EQ(IS_PIPE_Get_Indexes("scope-c", s.script.c_str(), s.config.c_str(), output), IS_PIPE_OK);
        EXPECT_EQ(IS_PIPE_Reset_Scheduler_Type(), IS_PIPE_OK);
    }
    EXPECT_EQ(IS_PIPE_Get_Error_String(IS_PIPE_OUT_OF_ROWS, text), IS_PIPE_OK);
    EXPECT_EQ(IS_PIPE_Reset(0), IS_PIPE_OK);
    EXPECT_EQ(IS_PIPE_close(), IS_PIPE_OK);
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Two scripts in dir, each with a unique parameter on one data file and an
// "Auto" one, a config file and a run-logic file.
std::vector<Script> write_scripts(const test_support::TempDir &dir) {
    dir.write("data.csv", scenario::data_rows(1000));
    std::vector<Script> scripts;
    for (const std::string name : {"first", "other"}) {
        dir.write(name + "_parameters.ini", "[parameter:" + name +
                                                "]\nType=Unique\nDataFile=data.csv\nRowsInInstance=2\n"
                                                "[parameter:" +
                                                name + "_auto]\nType=Unique\nSource=Auto\n");
        const std::string script =
            dir.write(name + "_script.ini", "[General]\nParameterFile=" + name + "_parameters.ini\n");
        dir.write(name + ".ini", "[RunLogicRunRoot]\nRunLogicNumOfIterations=2\nRunLogicPaceType=10\n");
        const std::string config = dir.write(name + "_config.ini", "[General]\nDefaultRunLogic=" + name + ".ini\n");
        scripts.push_back({script, config});
    }
    return scripts;
}

TEST(Release, CloseLeavesTheHeapAsOpenFoundIt) {
    // Sanitizers and valgrind bring allocators of their own, which the C
    // library's statistics do not see.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the heap statistics do not see AddressSanitizer's allocator";
#endif
    if (heap_in_use() == 0) GTEST_SKIP() << "the C library's allocator is not in use";
    // glibc counts the chunks of its per-thread cache as in use, so the
    // count is exact only with the cache off (the test's environment in
    // CTest sets this).
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables == nullptr || std::strstr(tunables, "glibc.malloc.tcache_count=0") == nullptr)
        GTEST_SKIP() << "needs GLIBC_TUNABLES=glibc.malloc.tcache_count=0";

    // Every cycle serves files of its own (paths of one length), so that a
    // cache kept past closing would grow from cycle to cycle.
    constexpr int kCycles = 6;
    std::list<test_support::TempDir> dirs;
    std::vector<std::vector<Script>> scripts;
    for (int cycle = 0; cycle < kCycles; ++cycle) scripts.push_back(write_scripts(dirs.emplace_back()));

    // The first cycle may leave what lives once per process (the C
    // library's and the services' bookkeeping); later ones add nothing.
    serve_and_close(scripts[0]);
    const std::size_t before = heap_in_use();
    for (int cycle = 1; cycle < kCycles; ++cycle) serve_and_close(scripts[cycle]);
    EXPECT_EQ(heap_in_use(), before) << "bytes still held after closing";
}

}  // namespace
