// Opening, closing, the cached test information and the error text, with
// the script service, the catalog and table faults played by doubles.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "doubles/doubles.h"
#include "is_pipe.h"
#include "block_planners.h"
#include "library_state.h"
#include "test_info_cache.h"
#include "msgcat.h"
#include "osglue.h"
#include "scriptsvc.h"

namespace {

using rowpipe::SchedulerType;
using rowpipe::state;

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        doubles::reset();
        state.cursors.exhausted_param_name[0] = '\0';
    }
    void TearDown() override { IS_PIPE_close(); }
};

TEST_F(Frame, OpeningOutcomes) {
    struct Case {
        const char *what;
        int init_result, fail_open_at, catalog_init, catalog_add;
        int expected;
        bool open_after;
        int service_closes;
    };
    const Case cases[] = {
        {"all well", 0, 0, 0, 0, IS_PIPE_OK, true, 0},
        {"service warns on start", TSVC_INIT_WARNING, 0, 0, 0, IS_PIPE_OK, true, 0},
        {"service fails", -5, 0, 0, 0, IS_PIPE_SERVICE_FAILED, false, 0},
        {"cursor table fails", 0, 1, 0, 0, IS_PIPE_OPEN_FAILED, false, 1},
        {"test info cache fails", 0, 2, 0, 0, IS_PIPE_OPEN_FAILED, false, 1},
        {"iteration table fails", 0, 3, 0, 0, IS_PIPE_OPEN_FAILED, false, 1},
        {"catalog handler fails", 0, 0, 77, 0, 77, true, 0},
        {"catalog file fails", 0, 0, 0, 3, 3, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        doubles::tsvc().init_result = c.init_result;
        doubles::kvtab_faults().fail_open_at = c.fail_open_at;
        doubles::msgcat().init_result = c.catalog_init;
        doubles::msgcat().add_result = c.catalog_add;

        EXPECT_EQ(IS_PIPE_init(0, 0), c.expected);
        EXPECT_EQ(rowpipe::library_is_open(), c.open_after);
        EXPECT_EQ(doubles::tsvc().close_calls, c.service_closes);
        // The catalog is reached only after every table is open, and a
        // handler that fails to start is not asked for the file.
        EXPECT_EQ(doubles::msgcat().add_calls, c.open_after && c.catalog_init == 0 ? 1 : 0);
        if (c.open_after) {
            EXPECT_NE(state.cursors.cursor_table, nullptr);
            EXPECT_NE(state.iteration_table, nullptr);
            EXPECT_EQ(IS_PIPE_init(0, 0), IS_PIPE_ALREADY_OPEN);
            EXPECT_EQ(IS_PIPE_close(), IS_PIPE_OK);
            EXPECT_EQ(doubles::tsvc().close_calls, 1);
        } else {
            // Closed means no table at all, and a later opening works.
            EXPECT_EQ(state.cursors.cursor_table, nullptr);
            EXPECT_EQ(state.iteration_table, nullptr);
            EXPECT_EQ(IS_PIPE_close(), IS_PIPE_NOT_OPEN);
            doubles::reset();
            EXPECT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
            EXPECT_EQ(IS_PIPE_close(), IS_PIPE_OK);
        }
    }
}

TEST_F(Frame, SecondOpeningKeepsTheFirstFlags) {
    ASSERT_EQ(IS_PIPE_init(0, IS_PIPE_FLAG_LIMIT_TO_ROWS), IS_PIPE_OK);
    EXPECT_EQ(IS_PIPE_init(0, 0), IS_PIPE_ALREADY_OPEN);
    EXPECT_EQ(state.cursors.init_flags, IS_PIPE_FLAG_LIMIT_TO_ROWS);
    EXPECT_EQ(doubles::tsvc().init_calls, 1);
}

TEST_F(Frame, CloseWhileClosedTouchesNothing) {
    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    ASSERT_EQ(IS_PIPE_close(), IS_PIPE_OK);
    const int service_closes = doubles::tsvc().close_calls;
    const int removes = doubles::msgcat().remove_calls;
    EXPECT_EQ(IS_PIPE_close(), IS_PIPE_NOT_OPEN);
    EXPECT_EQ(doubles::tsvc().close_calls, service_closes);
    EXPECT_EQ(doubles::msgcat().remove_calls, removes);
}

TEST_F(Frame, CatalogPathAndItsRemoval) {
    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    char module_dir[4096];
    char parent[4096];
    ASSERT_NE(os_get_module_dir_name(&state, module_dir, sizeof module_dir), nullptr);
    ASSERT_NE(os_get_dir_name(module_dir, parent, sizeof parent), nullptr);
    EXPECT_EQ(doubles::msgcat().added_path, std::string(parent) + "\\dat\\is_m");
    EXPECT_EQ(doubles::msgcat().init_calls, 1);

    ASSERT_EQ(IS_PIPE_close(), IS_PIPE_OK);
    EXPECT_EQ(doubles::msgcat().removed_path, doubles::msgcat().added_path);
    EXPECT_EQ(doubles::msgcat().destroy_calls, 1);

    // A removal that fails is not reported, and the handler then stays.
    doubles::reset();
    doubles::msgcat().remove_result = 4;
    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    EXPECT_EQ(IS_PIPE_close(), IS_PIPE_OK);
    EXPECT_FALSE(rowpipe::library_is_open());
    EXPECT_EQ(doubles::msgcat().destroy_calls, 0);
}

// Without the library's own directory no catalog path exists: the catalog
// step fails with its code and nothing relative is ever tried.
TEST_F(Frame, UnknownLibraryDirectoryAddsNoCatalog) {
    doubles::osglue_faults().module_dir_unknown = true;
    EXPECT_EQ(IS_PIPE_init(0, 0), IS_PIPE_CATALOG_UNREADABLE);
    EXPECT_GE(doubles::osglue_faults().module_dir_calls, 1);
    EXPECT_TRUE(rowpipe::library_is_open());
    EXPECT_EQ(doubles::msgcat().init_calls, 1);
    EXPECT_EQ(doubles::msgcat().add_calls, 0);
    EXPECT_EQ(IS_PIPE_close(), IS_PIPE_OK);
    EXPECT_EQ(doubles::msgcat().remove_calls, 0);
    EXPECT_FALSE(rowpipe::library_is_open());
}

TEST_F(Frame, ValueExportsAndWhatSurvivesClosing) {
    IS_PIPE_Set_Gos(8);
    EXPECT_EQ(IS_PIPE_set_user_iterations(7), IS_PIPE_OK);
    EXPECT_EQ(IS_PIPE_Return_Indexes(), IS_PIPE_OK);
    EXPECT_EQ(IS_PIPE_Reset(123), IS_PIPE_OK);  // closed: nothing to rewind
    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    EXPECT_EQ(state.gos, 8);
    EXPECT_EQ(state.user_iterations, 7);
    state.scheduler_type = SchedulerType::kByVuserCount;
    ASSERT_EQ(IS_PIPE_close(), IS_PIPE_OK);
    EXPECT_EQ(state.scheduler_type, SchedulerType::kByIterations);
    EXPECT_EQ(state.gos, 8);
    EXPECT_EQ(state.user_iterations, 7);
    state.scheduler_type = SchedulerType::kByVuserCount;  // set while closed: carries into the next opening
    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    EXPECT_EQ(state.scheduler_type, SchedulerType::kByVuserCount);
    EXPECT_EQ(IS_PIPE_Reset_Scheduler_Type(), IS_PIPE_OK);
    EXPECT_EQ(state.scheduler_type, SchedulerType::kByIterations);
    IS_PIPE_Set_Gos(-1);
    IS_PIPE_set_user_iterations(-1);
}

TEST_F(Frame, TestInfoIsFetchedOncePerKeyAndTheWarningSeenOnce) {
    const rowpipe::CachedTestInfo *list = nullptr;
    int code = -1;
    EXPECT_FALSE(rowpipe::get_cached_test_info("s", "c", &list, &code));  // closed
    EXPECT_EQ(doubles::tsvc().test_info_calls, 0);

    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    doubles::tsvc().test_info_result = TSVC_WARNING_1;
    ASSERT_TRUE(rowpipe::get_cached_test_info("s", "c", &list, &code));
    EXPECT_EQ(code, TSVC_WARNING_1);
    const rowpipe::CachedTestInfo *first = list;
    ASSERT_TRUE(rowpipe::get_cached_test_info("s", "c", &list, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(list, first);
    EXPECT_EQ(doubles::tsvc().test_info_calls, 1);

    // Another split of the same text is another script, with a list of its own.
    ASSERT_TRUE(rowpipe::get_cached_test_info("sc", "", &list, &code));
    EXPECT_NE(list, first);
    EXPECT_EQ(doubles::tsvc().test_info_calls, 2);

    // A refusal caches nothing, so the next call asks again.
    doubles::tsvc().test_info_result = -42;
    EXPECT_FALSE(rowpipe::get_cached_test_info("t", "c", &list, &code));
    EXPECT_FALSE(rowpipe::get_cached_test_info("t", "c", &list, &code));
    EXPECT_EQ(doubles::tsvc().test_info_calls, 4);

    doubles::tsvc().test_info_result = TSVC_WARNING_2;
    ASSERT_TRUE(rowpipe::get_cached_test_info("u", "c", &list, &code));
    EXPECT_EQ(code, TSVC_WARNING_2);

    ASSERT_EQ(IS_PIPE_close(), IS_PIPE_OK);
    EXPECT_EQ(doubles::tsvc().free_calls, 3);  // every cached list goes back
}

TEST_F(Frame, AListTheCacheCannotKeepIsGivenBack) {
    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    doubles::kvtab_faults().fail_add_at = doubles::kvtab_faults().add_calls + 1;
    const rowpipe::CachedTestInfo *list = nullptr;
    int code = -1;
    EXPECT_FALSE(rowpipe::get_cached_test_info("s", "c", &list, &code));
    EXPECT_EQ(doubles::tsvc().free_calls, 1);
}

// The iteration query records the script's vuser count for its requests; a
// count the table cannot keep is a failure, not an answer without it.
TEST_F(Frame, AVuserCountTheTableCannotKeepIsNoMemory) {
    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    doubles::tsvc().settings["config"]["General"]["DefaultRunLogic"] = "run_logic.ini";
    doubles::test_info info;
    info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 100, 1, "/d/a", 1);
    doubles::tsvc().delivers = &info;
    char name[IS_PIPE_PARAM_NAME_SIZE];
    int iterations = 0, rows = 0;
    char out[64];
    // The first add caches the test information, the second records the count.
    doubles::kvtab_faults().fail_add_at = doubles::kvtab_faults().add_calls + 2;
    EXPECT_EQ(IS_PIPE_Get_Unique_Param_Iteration_Num("script", "config", 4, -1, &iterations, name, &rows),
              IS_PIPE_NO_MEMORY);
    EXPECT_EQ(IS_PIPE_Get_Indexes("s", "script", "config", out), IS_PIPE_BAD_ARGUMENT);

    EXPECT_EQ(IS_PIPE_Get_Unique_Param_Iteration_Num("script", "config", 4, -1, &iterations, name, &rows), IS_PIPE_OK);
    EXPECT_EQ(iterations, 25);
    EXPECT_EQ(IS_PIPE_Get_Indexes("s", "script", "config", out), IS_PIPE_OK);
    EXPECT_STREQ(out, " \"-A\" 1-25");
}

// Every export that reads settings marks itself as one call to the service,
// so that each settings file is read in one version per call.
TEST_F(Frame, EachCallReadsItsSettingsInsideOneMark) {
    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    char out[64];
    char name[IS_PIPE_PARAM_NAME_SIZE];
    int iterations = 0, rows = 0;
    struct Call {
        const char *what;
        std::function<void()> run;
    };
    const Call calls[] = {
        {"index request", [&] { IS_PIPE_Get_Indexes("s", "script", "config", out); }},
        {"timed index request", [&] { IS_PIPE_Get_Indexes_With_Time("s", "script", "config", out, 60); }},
        {"unique query", [&] { IS_PIPE_Is_Unique_Param("other", "config"); }},
        {"iteration query",
         [&] { IS_PIPE_Get_Unique_Param_Iteration_Num("script", "config", 5, -1, &iterations, name, &rows); }},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.what);
        auto &service = doubles::tsvc();
        service.begin_calls = service.end_calls = service.settings_reads = service.test_info_calls = 0;
        c.run();
        EXPECT_EQ(service.begin_calls, 1);
        EXPECT_EQ(service.end_calls, 1);
        EXPECT_GT(service.settings_reads + service.test_info_calls, 0);
        EXPECT_EQ(service.reads_unmarked, 0);
    }
}

// Without a run-logic file the scaling reads go to the empty path; where the
// service answers there, a new count of 0 scales every block to 0.
TEST_F(Frame, ScalingByANewCountOfZero) {
    auto &settings = doubles::tsvc().settings;
    settings["config"]["Iterations"]["NumOfIterations"] = "5";
    settings[""]["RunLogicRunRoot"]["RunLogicNumOfIterations"] = "0";
    settings[""]["RunLogicRunRoot"]["RunLogicOldNumOfIterations"] = "5";
    doubles::test_info info;
    param_item &p = info.add("P", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 100, 1, "/d/p", 99);
    EXPECT_EQ(rowpipe::plan_blocks_by_iterations({&p}, -1, "config", "params"), IS_PIPE_OK);
    EXPECT_EQ(p.block_size, 0);
}

TEST_F(Frame, ErrorText) {
    EXPECT_EQ(IS_PIPE_Get_Error_String(IS_PIPE_OK, nullptr), IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(doubles::msgcat().format_calls, 0);

    char text[IS_PIPE_ERROR_TEXT_SIZE];
    ASSERT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OK);
    for (int code : {IS_PIPE_OUT_OF_ROWS, 4012, -1, 99999}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(IS_PIPE_Get_Error_String(code, text), IS_PIPE_OK);
        EXPECT_EQ(std::string(text), "message " + std::to_string(code) + " []");
        EXPECT_EQ(doubles::msgcat().last_module, 0);
        EXPECT_EQ(doubles::msgcat().last_language, -1);
        EXPECT_EQ(doubles::msgcat().last_flags, MSGCAT_FORMAT_FLAGS);
        EXPECT_EQ(doubles::msgcat().last_id, code);
    }

    // The one argument is the name of the parameter that last ran out of rows.
    std::strcpy(state.cursors.exhausted_param_name, "Second");
    ASSERT_EQ(IS_PIPE_Get_Error_String(IS_PIPE_OUT_OF_ROWS, text), IS_PIPE_OK);
    EXPECT_EQ(doubles::msgcat().last_argument, "Second");

    // A text longer than the room is cut, terminated.
    doubles::msgcat().text = std::string(3000, 'x');
    ASSERT_EQ(IS_PIPE_Get_Error_String(IS_PIPE_OK, text), IS_PIPE_OK);
    EXPECT_EQ(std::strlen(text), IS_PIPE_ERROR_TEXT_SIZE - 1u);

    // Without a text from the catalog, a built-in one names the code.
    doubles::msgcat().has_text = false;
    ASSERT_EQ(IS_PIPE_Get_Error_String(IS_PIPE_OUT_OF_ROWS, text), IS_PIPE_OK);
    EXPECT_NE(std::string(text).find("4005"), std::string::npos);
    ASSERT_EQ(IS_PIPE_Get_Error_String(12345, text), IS_PIPE_OK);
    EXPECT_NE(std::string(text).find("12345"), std::string::npos);
}

}  // namespace
