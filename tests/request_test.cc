// Index requests and unique-parameter queries end to end, through the real
// services and scenario files written by the tests.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "doubles/doubles.h"
#include "is_pipe.h"
#include "library_state.h"
#include "test_info_cache.h"
#include "scenario.h"
#include "temp_dir.h"

namespace {

using rowpipe::SchedulerType;
using rowpipe::state;

// Each test starts with an open library and an empty directory of its own. Helpers write the
// settings files and return their paths, and get and query wrap the two main calls so that a test
// can compare code and output together.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    // Gos, the iteration override and the scheduler type are library-wide settings. They are put
    // back after the close so that the next test again plans by iterations with no override.
    void TearDown() override {
        IS_PIPE_close();
        IS_PIPE_Set_Gos(-1);
        IS_PIPE_set_user_iterations(-1);
        IS_PIPE_Reset_Scheduler_Type();
    }
    // ASSERT_EQ leaves just this function when it fails, so a caller of open or reopen goes on
    // with a library that is not open.
    void open(int flags = 0) { ASSERT_EQ(IS_PIPE_init(0, flags), IS_PIPE_OK); }
    // Closing and opening again starts the row cursors from the first row and forgets fetched test
    // information. Tests use it to get a clean start or to change the opening flags.
    void reopen(int flags = 0) {
        IS_PIPE_close();
        open(flags);
    }

    // A script named name with the parameter file body given; the config
    // file names a run-logic file unless config_body says otherwise.
    std::string script_with(const std::string &name, const std::string &params) {
        dir.write(name + "_parameters.ini", params);
        // The parameter file is named without a directory, so it is found beside the script file
        // whatever the working directory is.
        return dir.write(name + "_script.ini", "[General]\nParameterFile=" + name + "_parameters.ini\n");
    }
    std::string config_with(const std::string &name, const std::string &body) { return dir.write(name, body); }

    std::pair<int, std::string> get(const std::string &script, const std::string &config, const char *scope = "g",
                                    int duration = -1) {
        // The buffer is filled with x, so an empty string in the result shows that the library
        // wrote the terminator itself and did not leave the buffer as it was.
        std::vector<char> out(1 << 16, 'x');
        const int code = IS_PIPE_Get_Indexes_With_Time(scope, script.c_str(), config.c_str(), out.data(), duration);
        return {code, out.data()};
    }

    struct query_result {
        int code, iterations;
        std::string name;
        int rows;
    };
    // The values -99 and "untouched" mark outputs the library did not write. Tests use them to
    // tell an answer of 0 or an empty name from an output that was left alone.
    query_result query(const std::string &script, const std::string &config, int vusers, int duration = -1) {
        query_result r{0, -99, "untouched", -99};
        char name[IS_PIPE_PARAM_NAME_SIZE];
        std::strcpy(name, "untouched");
        r.code = IS_PIPE_Get_Unique_Param_Iteration_Num(script.c_str(), config.c_str(), vusers, duration, &r.iterations,
                                                        name, &r.rows);
        r.name = name;
        return r;
    }

    // Further settings go into the same section, so extra must hold whole lines that each end in a
    // newline; otherwise the next section header would run into them.
    std::string unique_param(const std::string &name, const std::string &data, const std::string &extra = "") {
        return "[parameter:" + name + "]\nType=Unique\nDataFile=" + data + "\n" + extra;
    }

    test_support::TempDir dir;
};

const std::string ten_iterations = "[Iterations]\nNumOfIterations=10\n";
const std::string run_logic_config = "[General]\nDefaultRunLogic=run_logic.ini\n";

// Two kinds of failure treat the output differently. A null argument is refused before the output
// is touched, so "kept" survives, while a closed library or an unreadable script empties it.
TEST_F(EndToEnd, ArgumentsAndClosedLibrary) {
    const std::string script = script_with("s", unique_param("A", "a.csv"));
    dir.write("a.csv", scenario::data_rows(100));
    const std::string config = config_with("config.ini", ten_iterations);

    char out[64] = "kept";
    EXPECT_EQ(IS_PIPE_Get_Indexes(nullptr, script.c_str(), config.c_str(), out), IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(IS_PIPE_Get_Indexes("g", nullptr, config.c_str(), out), IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(IS_PIPE_Get_Indexes("g", script.c_str(), nullptr, out), IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(IS_PIPE_Get_Indexes_With_Time("g", script.c_str(), config.c_str(), nullptr, 5), IS_PIPE_BAD_ARGUMENT);
    EXPECT_STREQ(out, "kept");

    IS_PIPE_close();
    EXPECT_EQ(IS_PIPE_Get_Indexes("g", script.c_str(), config.c_str(), out), IS_PIPE_SERVICE_FAILED);
    EXPECT_STREQ(out, "");
    // This call has no error code to give: with the library closed it answers 0, the same as for a
    // script without unique parameters.
    EXPECT_EQ(IS_PIPE_Is_Unique_Param(script.c_str(), config.c_str()), 0);
    open();

    // A script the service cannot read.
    std::strcpy(out, "kept");
    EXPECT_EQ(IS_PIPE_Get_Indexes("g", dir.file("missing_script.ini").c_str(), config.c_str(), out),
              IS_PIPE_TEST_INFO_FAILED);
    EXPECT_STREQ(out, "");
}

// Ten iterations take 10 rows of A and, at two rows per instance, 20 of B. Each request continues
// where the last one ended, and the sequential parameter gets no fragment.
TEST_F(EndToEnd, BlocksFromIterationsAndTheirVariants) {
    dir.write("a.csv", scenario::data_rows(100));
    dir.write("b.csv", scenario::data_rows(100));
    const std::string script =
        script_with("s", unique_param("A", "a.csv") + unique_param("B", "b.csv", "RowsInInstance=2\n") +
                             "[parameter:S]\nType=Sequential\nDataFile=a.csv\n");
    const std::string config = config_with("config.ini", ten_iterations);

    EXPECT_EQ(get(script, config), std::make_pair(IS_PIPE_OK, std::string(" \"-A\" 1-10 \"-B\" 1-20")));
    EXPECT_EQ(get(script, config).second, " \"-A\" 11-20 \"-B\" 21-40");

    // Settings are read afresh at every request.
    config_with("config.ini", "[Iterations]\nNumOfIterations=3\n");
    // The cursors carry on from rows 20 and 40 although the count changed. Three iterations take 3
    // rows of A and 3 x 2 = 6 of B.
    EXPECT_EQ(get(script, config).second, " \"-A\" 21-23 \"-B\" 41-46");

    // IS_PIPE_Get_Indexes is the timed request without a duration.
    IS_PIPE_Reset(0);
    char plain[256];
    EXPECT_EQ(IS_PIPE_Get_Indexes("g", script.c_str(), config.c_str(), plain), IS_PIPE_OK);
    IS_PIPE_Reset(0);
    EXPECT_EQ(get(script, config), std::make_pair(IS_PIPE_OK, std::string(plain)));

    // gos is overridden wherever the iteration planner plans ...
    IS_PIPE_Reset(0);
    // The config still asks for 3 iterations, so the blocks are 3 and 6 rows and the share of 100
    // / 4 = 25 is not seen.
    IS_PIPE_Set_Gos(4);
    EXPECT_EQ(get(script, config).second, " \"-A\" 1-3 \"-B\" 1-6");
    // ... and stands where it plans nothing.
    config_with("config.ini", "[Iterations]\n");
    // With no iteration count the gos share stands: 100 / 4 = 25 rows each. RowsInInstance does
    // not multiply it, so B also gets 25 rows, from 7 to 31.
    EXPECT_EQ(get(script, config).second, " \"-A\" 4-28 \"-B\" 7-31");
}

// Two script and config pairs whose paths join to the same text are two
// scripts: each gets its own parameters and its own vuser count.
TEST_F(EndToEnd, ScriptKeysNeverJoinTwoScriptsIntoOne) {
    dir.write("a.csv", scenario::data_rows(100));
    dir.write("b.csv", scenario::data_rows(100));
    dir.write("a_parameters.ini", unique_param("A", "a.csv"));
    dir.write("b_parameters.ini", unique_param("B", "b.csv"));
    const std::string first_script = dir.write("s", "[General]\nParameterFile=a_parameters.ini\n");
    const std::string second_script = dir.write("sx", "[General]\nParameterFile=b_parameters.ini\n");
    dir.write("x_config.ini", "[General]\nDefaultRunLogic=rl10_run_logic.ini\n");
    dir.write("_config.ini", "[General]\nDefaultRunLogic=rl5_run_logic.ini\n");
    dir.write("rl10_run_logic.ini", "[RunLogicRunRoot]\nRunLogicNumOfIterations=10\n");
    dir.write("rl5_run_logic.ini", "[RunLogicRunRoot]\nRunLogicNumOfIterations=5\n");
    // "<dir>/s" + "x_config.ini" and "<dir>/sx" + "_config.ini": relative config files.
    const std::filesystem::path was = std::filesystem::current_path();
    // The relative config names resolve against the working directory, which belongs to the whole
    // process. It has to be put back at the end or later tests would run in a directory that is no
    // longer theirs.
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(get(first_script, "x_config.ini").second, " \"-A\" 1-10");
    EXPECT_EQ(get(second_script, "_config.ini").second, " \"-B\" 1-5");
    // The query does more than answer: it records 4 vusers for this pair and switches the library
    // to planning by vuser count. That is why the next request takes 100 / 4 = 25 rows, from 11 to
    // 35, instead of 10.
    EXPECT_EQ(query(first_script, "x_config.ini", 4).name, "A");
    // Only the first pair has a vuser count: the second refuses per-vuser planning.
    EXPECT_EQ(get(first_script, "x_config.ini").second, " \"-A\" 11-35");
    EXPECT_EQ(get(second_script, "_config.ini").first, IS_PIPE_BAD_ARGUMENT);
    std::filesystem::current_path(was);
}

TEST_F(EndToEnd, DurationsAndPacing) {
    dir.write("a.csv", scenario::data_rows(100));
    const std::string script = script_with("s", unique_param("A", "a.csv", "NumOfGroupIterations=2\n"));
    const std::string paced = config_with("config.ini", "[Iterations]\nIterationPace=10\n");
    // 75 seconds at a pace of 10 round up to 8 iterations, and 2 group iterations each make 16
    // rows.
    EXPECT_EQ(get(script, paced, "g", 75).second, " \"-A\" 1-16");

    const std::string asap = config_with("asap_config.ini", "[Iterations]\nIterationPace=IterationASAP\n");
    EXPECT_EQ(get(script, asap, "g", 75), std::make_pair(IS_PIPE_NO_PACING, std::string()));
    EXPECT_EQ(get(script, paced, "g", 75).second, " \"-A\" 17-32");  // the failed request moved nothing
}

// With this flag a block is cut at the end of the data: 25 rows serve 10, 10 and then 5. The short
// block still answers OK, and the request after it, with no row left, fails.
TEST_F(EndToEnd, LimitToRowsAndTheErrorText) {
    reopen(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    dir.write("a.csv", scenario::data_rows(25));
    const std::string script = script_with("s", unique_param("Account", "a.csv"));
    const std::string config = config_with("config.ini", ten_iterations);
    EXPECT_EQ(get(script, config).second, " \"-Account\" 1-10");
    EXPECT_EQ(get(script, config).second, " \"-Account\" 11-20");
    EXPECT_EQ(get(script, config).second, " \"-Account\" 21-25");
    EXPECT_EQ(get(script, config), std::make_pair(IS_PIPE_OUT_OF_ROWS, std::string()));

    char text[IS_PIPE_ERROR_TEXT_SIZE];
    // The message names the parameter that ran out. The name is kept in the library state by the
    // failed request, so the text is asked for after the failure and before anything else changes
    // it.
    ASSERT_EQ(IS_PIPE_Get_Error_String(IS_PIPE_OUT_OF_ROWS, text), IS_PIPE_OK);
    EXPECT_NE(std::string(text).find("Account"), std::string::npos) << text;
    ASSERT_EQ(IS_PIPE_Get_Error_String(IS_PIPE_OK, text), IS_PIPE_OK);
    EXPECT_GT(std::strlen(text), 0u);
}

// Every way settings plan a negative block: the parameter gets no fragment,
// the loop goes on, and the shared cursor does not move back, so the next
// vuser on the same data file still gets fresh rows.
TEST_F(EndToEnd, NegativeBlocksNeverMoveASharedCursor) {
    struct Case {
        const char *what;
        std::string config, run_logic, a_extra;
        int user_iterations, duration;
        std::string output;  // of the script with the negative block
    };
    const std::string paced = "[Iterations]\nIterationPace=10\n";
    // The total of -5 makes A's block -5, and 8 iterations x -2 group iterations make it -16; B is
    // unaffected and still served. An old count of -5 gives 10 x 10 / -5 = -20, and like the
    // override of -5 it applies to both parameters, so nothing is served.
    const Case cases[] = {
        {"NumOfTotalIterations=-5", ten_iterations, "", "NumOfTotalIterations=-5\n", -1, -1, " \"-B\" 1-10"},
        {"RunLogicOldNumOfIterations=-5", run_logic_config,
         "[RunLogicRunRoot]\nRunLogicNumOfIterations=10\nRunLogicOldNumOfIterations=-5\n", "", -1, -1, ""},
        {"NumOfGroupIterations=-2", paced, "", "NumOfGroupIterations=-2\n", -1, 80, " \"-B\" 1-8"},
        {"IS_PIPE_set_user_iterations(-5)", ten_iterations, "", "", -5, -1, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        // Each case gets file names of its own through this tag, so no script or config is
        // mistaken for that of an earlier case.
        const std::string tag = std::to_string(n++);
        dir.write("a.csv", scenario::data_rows(100));
        dir.write("b.csv", scenario::data_rows(100));
        if (!c.run_logic.empty()) dir.write("run_logic.ini", c.run_logic);
        const std::string config = config_with("c" + tag + "_config.ini", c.config);
        const std::string negative =
            script_with("n" + tag, unique_param("A", "a.csv", c.a_extra) + unique_param("B", "b.csv"));
        // Ten rows of the same file per vuser, whatever the iteration count.
        const std::string probe = script_with("p" + tag, unique_param("P", "a.csv", "RowsPerVuser=10\n"));
        IS_PIPE_set_user_iterations(c.user_iterations);

        // The probe uses the same data file, first row and scope as A, so it shares A's cursor.
        // Its fixed allocation of 10 keeps it clear of the negative settings, and this first call
        // moves the cursor off row 1, so that a step back could be noticed.
        EXPECT_EQ(get(probe, config, "g", c.duration).second, " \"-P\" 1-10");
        // The code reports the bad block although the output may still hold B's rows. A caller
        // that drops the output on an error loses rows that the cursor has already passed.
        EXPECT_EQ(get(negative, config, "g", c.duration), std::make_pair(IS_PIPE_BAD_ARGUMENT, c.output));
        // Had a block of -5 been added to the cursor, this request would begin at row 6 and hand
        // out rows 6 to 10 a second time.
        EXPECT_EQ(get(probe, config, "g", c.duration).second, " \"-P\" 11-20");
        IS_PIPE_set_user_iterations(-1);
    }
}

// A catalog planted in the caller's working directory is never read, also
// when the library's own directory is unknown: the built-in texts answer.
TEST(Catalog, NeverTakenFromTheWorkingDirectory) {
    test_support::TempDir planted;
    std::filesystem::create_directories(planted.path() + "/dat");
    std::filesystem::copy_file(ROWPIPE_CATALOG_BUILT, planted.path() + "/dat/is_m");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(planted.path());
    // The destructor runs however the test ends, also when an ASSERT leaves it early. Since back
    // is declared after planted, it is destroyed first, so the process has left the planted
    // directory before that object goes away.
    struct Back {
        std::filesystem::path to;
        ~Back() {
            std::filesystem::current_path(to);
            doubles::osglue_faults() = {};
        }
    } back{cwd};

    struct Case {
        bool dir_known;
        int init;
        const char *text_begins;
    };
    // The two texts differ in wording, which shows where the answer came from: the catalog beside
    // the library in the first case, the built-in text in the second.
    for (const Case c : {Case{true, IS_PIPE_OK, "Parameter \"\" has no rows left"},
                         Case{false, IS_PIPE_CATALOG_UNREADABLE, "IS_PIPE_OUT_OF_ROWS (4005): parameter \"\""}}) {
        SCOPED_TRACE(c.dir_known ? "own directory known" : "own directory unknown");
        doubles::osglue_faults().module_dir_unknown = !c.dir_known;
        // The texts are compared with an empty parameter name. A name left by an earlier test that
        // ran out of rows would change them, so it is cleared first.
        std::memset(state.cursors.exhausted_param_name, 0, sizeof state.cursors.exhausted_param_name);
        // An unreadable catalog is reported by the opening, yet error texts can still be asked for
        // and the close still succeeds.
        EXPECT_EQ(IS_PIPE_init(0, 0), c.init);
        char text[IS_PIPE_ERROR_TEXT_SIZE];
        ASSERT_EQ(IS_PIPE_Get_Error_String(IS_PIPE_OUT_OF_ROWS, text), IS_PIPE_OK);
        // Searching backwards from position 0 can match just at the start, so this tests the
        // beginning of the text and leaves the rest of the wording free.
        EXPECT_EQ(std::string(text).rfind(c.text_begins, 0), 0u) << text;
        EXPECT_EQ(IS_PIPE_close(), IS_PIPE_OK);
    }
}

TEST_F(EndToEnd, ServiceWarningsReachOnlyTheFetchingRequest) {
    const std::string params = unique_param("A", "a.csv") + "[parameter:Odd]\nType=Strange\n";
    dir.write("a.csv", scenario::data_rows(100));
    const std::string script = script_with("s", params);
    const std::string config = config_with("config.ini", ten_iterations);
    const std::string other = config_with("d_config.ini", ten_iterations);

    // A warning is not a failure: the code is not OK, but the rows are served and the cursor
    // moves. A caller must not treat such an answer as an empty one.
    EXPECT_EQ(get(script, config), std::make_pair(IS_PIPE_SERVICE_WARNING_2, std::string(" \"-A\" 1-10")));
    // The script was fetched by the request before and is now answered from the cache, so the
    // unknown type raises no second warning.
    EXPECT_EQ(get(script, config), std::make_pair(IS_PIPE_OK, std::string(" \"-A\" 11-20")));
    // Another config file is another script key and another fetch, but the
    // data file, first row and scope are the same: the cursor is shared.
    EXPECT_EQ(get(script, other), std::make_pair(IS_PIPE_SERVICE_WARNING_2, std::string(" \"-A\" 21-30")));

    // A data file that cannot be read: the first warning, and no limit.
    const std::string broken = script_with("b", unique_param("M", "missing.csv"));
    EXPECT_EQ(get(broken, config), std::make_pair(IS_PIPE_SERVICE_WARNING_1, std::string(" \"-M\" 1-10")));

    // A query that fetched first takes the warning with it.
    const std::string queried = script_with("q", params);
    // The yes or no answer has no room for a warning, and the fetched information is kept, so the
    // request after it sees nothing to report.
    EXPECT_EQ(IS_PIPE_Is_Unique_Param(queried.c_str(), config.c_str()), 1);
    EXPECT_EQ(get(queried, config).first, IS_PIPE_OK);

    // A request that fails on the fetching request answers the failure.
    reopen(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    // The file has its heading line and no data rows. With rows limited, the first request already
    // runs out, and that error takes the place of the warning for the Odd parameter.
    dir.write("empty.csv", "value\n");
    const std::string empty = script_with("e", unique_param("E", "empty.csv") + "[parameter:Odd]\nType=Strange\n");
    EXPECT_EQ(get(empty, config).first, IS_PIPE_OUT_OF_ROWS);
}

// Having nothing to serve is not an error: a script with sequential parameters alone, or with no
// parameter file named, answers OK with an empty text.
TEST_F(EndToEnd, ScriptsWithoutUniqueParametersOrParameterFile) {
    dir.write("a.csv", scenario::data_rows(10));
    const std::string config = config_with("config.ini", ten_iterations);
    const std::string plain = script_with("p", "[parameter:S]\nType=Sequential\nDataFile=a.csv\n");
    EXPECT_EQ(IS_PIPE_Is_Unique_Param(plain.c_str(), config.c_str()), 0);
    EXPECT_EQ(get(plain, config), std::make_pair(IS_PIPE_OK, std::string()));

    const std::string bare = dir.write("bare_script.ini", "[General]\n");
    EXPECT_EQ(get(bare, config), std::make_pair(IS_PIPE_OK, std::string()));
    EXPECT_EQ(IS_PIPE_Is_Unique_Param(bare.c_str(), config.c_str()), 0);

    // A parameter file path far past 260 characters is still found.
    const std::string long_name = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(120, 'c');
    dir.write(long_name, unique_param("L", "a.csv"));
    const std::string long_script = dir.write("long_script.ini", "[General]\nParameterFile=" + long_name + "\n");
    EXPECT_EQ(get(long_script, config).second, " \"-L\" 1-10");
}

// The answer is how many iterations the rows allow for the given number of vusers. The same call
// also records that number for the script and switches the planning, which the last lines of the
// loop check.
TEST_F(EndToEnd, UniqueIterationQuery) {
    dir.write("run_logic.ini", "[RunLogicRunRoot]\nRunLogicPaceType=Asap\n");
    const std::string config = config_with("config.ini", run_logic_config);
    struct Case {
        const char *what;
        std::string params;
        int vusers;
        int iterations;
        const char *name;
        int rows;
    };
    const std::string hundred = "RowCount=100\n";
    // With two parameters the smaller share counts: 100 / 10 = 10 against 300 / 10 = 30, while
    // name and rows are those of B. A fixed allocation of 30 gives 100 / 30 = 3 whatever the vuser
    // count, and one of 0 falls back to sharing: 100 / 20 = 5. An unknown row count is -1 and
    // divides as it is, so 4 vusers get 0. With no parameter to count, the answer is INT_MAX and
    // rows is not written.
    const Case cases[] = {
        {"once only", unique_param("O", "o.csv", "GenerateNewVal=Once\n" + hundred), 10, INT_MAX, "", -99},
        {"two qualifying", unique_param("A", "a.csv", hundred) + unique_param("B", "b.csv", "RowCount=300\n"), 10, 10,
         "B", 300},
        {"fixed allocation", unique_param("F", "f.csv", hundred + "RowsPerVuser=30\n"), 7, 3, "F", 100},
        {"fixed allocation 0", unique_param("F", "f.csv", hundred + "RowsPerVuser=0\n"), 20, 5, "F", 100},
        {"fewer rows than vusers", unique_param("S", "s.csv", "RowCount=5\n"), 8, 0, "S", 5},
        // n.csv is not there: the row count is not known.
        {"no row count, 4 vusers", unique_param("N", "n.csv"), 4, 0, "N", -1},
        {"no row count, 1 vuser", unique_param("N", "n.csv"), 1, -1, "N", -1},
        {"negative vusers", unique_param("V", "v.csv", hundred), -2, -50, "V", 100},
        // A row count below 0 leaves the parameter out: no unique parameter is left.
        {"row count below 0", unique_param("M", "m.csv", "RowCount=-2147483648\n"), -1, INT_MAX, "", -99},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = script_with("q" + std::to_string(n++), c.params);
        // The type is put back in every round, so the check below shows that this query made the
        // switch and not the one before.
        IS_PIPE_Reset_Scheduler_Type();
        const query_result r = query(script, config, c.vusers);
        EXPECT_EQ(r.code, IS_PIPE_OK);
        EXPECT_EQ(r.iterations, c.iterations);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(state.scheduler_type, SchedulerType::kByVuserCount);
        std::string key;
        rowpipe::make_script_key(script.c_str(), config.c_str(), key);
        // The table holds the vuser count itself in the pointer value, not the address of a
        // number, so it must be cast and not dereferenced. An absent entry reads as 0.
        const auto stored = reinterpret_cast<std::intptr_t>(ht_get(state.iteration_table, key.c_str()));
        // A count is recorded just when some parameter was counted. The cases with an empty name
        // leave no entry, although the scheduler type has switched for them too.
        EXPECT_EQ(stored, *c.name ? c.vusers : 0);
    }
}

TEST_F(EndToEnd, UniqueIterationQueryEarlyAnswers) {
    const std::string script = script_with("s", unique_param("A", "a.csv", "RowCount=100\n"));
    const std::string config = config_with("config.ini", run_logic_config);
    const std::string no_run_logic = config_with("n_config.ini", ten_iterations);

    int iterations = -99, rows = -99;
    char name[IS_PIPE_PARAM_NAME_SIZE] = "untouched";
    // No vusers and a duration of 0 are both refused. A duration of -1 is valid and means none, so
    // 0 must not be used for that.
    for (auto [vusers, duration] : {std::pair{0, -1}, std::pair{10, 0}}) {
        EXPECT_EQ(IS_PIPE_Get_Unique_Param_Iteration_Num(script.c_str(), config.c_str(), vusers, duration, &iterations,
                                                         name, &rows),
                  IS_PIPE_BAD_ARGUMENT);
    }
    EXPECT_EQ(IS_PIPE_Get_Unique_Param_Iteration_Num(script.c_str(), config.c_str(), 10, -1, nullptr, name, &rows),
              IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(iterations, -99);
    EXPECT_STREQ(name, "untouched");
    // The refused calls leave the planning mode alone, so a bad query does not change how later
    // requests are planned.
    EXPECT_EQ(state.scheduler_type, SchedulerType::kByIterations);

    // The config holds an iteration count but names no run-logic file, which this query needs. It
    // stops before any output is written or the mode is switched.
    query_result r = query(script, no_run_logic, 10, -1);
    EXPECT_EQ(r.code, IS_PIPE_NO_RUN_LOGIC);
    EXPECT_EQ(r.iterations, -99);
    EXPECT_EQ(r.name, "untouched");
    EXPECT_EQ(state.scheduler_type, SchedulerType::kByIterations);

    struct Pace {
        const char *run_logic;
        bool computes;
    };
    // With a duration, a Const or Random pace answers OK with -1 iterations and an empty name, and
    // the planning mode stays. The words are case sensitive: const is not recognized, so it
    // computes 100 / 10 = 10 as Asap and an absent type do.
    for (Pace p : {Pace{"RunLogicPaceType=Const\n", false}, Pace{"RunLogicPaceType=Random\n", false},
                   Pace{"RunLogicPaceType=Asap\n", true}, Pace{"", true}, Pace{"RunLogicPaceType=const\n", true}}) {
        SCOPED_TRACE(p.run_logic);
        dir.write("run_logic.ini", std::string("[RunLogicRunRoot]\n") + p.run_logic);
        IS_PIPE_Reset_Scheduler_Type();
        r = query(script, config, 10, 60);
        EXPECT_EQ(r.code, IS_PIPE_OK);
        EXPECT_EQ(r.iterations, p.computes ? 10 : -1);
        EXPECT_EQ(r.name, p.computes ? "A" : "");
        EXPECT_EQ(r.rows, p.computes ? 100 : -99);
        EXPECT_EQ(state.scheduler_type, p.computes ? SchedulerType::kByVuserCount : SchedulerType::kByIterations);
        // Without a duration the pace type is not read.
        IS_PIPE_Reset_Scheduler_Type();
        // The same Const and Random files now give 10, since with no duration given the pace plays
        // no part.
        EXPECT_EQ(query(script, config, 10, -1).iterations, 10);
    }

    // Closed: the computation runs, but there is no test information.
    IS_PIPE_close();
    IS_PIPE_Reset_Scheduler_Type();
    r = query(script, config, 10, -1);
    // The query still answers OK when closed, so the code alone does not show that 0 iterations
    // and an empty name come from missing test information.
    EXPECT_EQ(r.code, IS_PIPE_OK);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.rows, -99);
    EXPECT_EQ(state.scheduler_type, SchedulerType::kByVuserCount);  // and carries into the next opening
    open();
    EXPECT_EQ(state.scheduler_type, SchedulerType::kByVuserCount);
}

// One query changes the planning for the whole library, not just for the script it names. Scripts
// that were never queried then depend on whether their parameters need a vuser count.
TEST_F(EndToEnd, PerVuserCountPlanning) {
    dir.write("run_logic.ini", "[RunLogicRunRoot]\n");
    dir.write("a.csv", scenario::data_rows(100));
    const std::string config = config_with("config.ini", run_logic_config);
    const std::string shared = script_with("s", unique_param("A", "a.csv"));
    // The 100 rows shared by 8 vusers give 12 each, and the request below serves exactly that
    // block.
    ASSERT_EQ(query(shared, config, 8).iterations, 12);
    EXPECT_EQ(get(shared, config).second, " \"-A\" 1-12");

    // Every script now plans by vuser count; one without a recorded count
    // works only where no parameter needs it.
    const std::string needs = script_with("n", unique_param("B", "a.csv", "FirstRow=50\n"));
    EXPECT_EQ(get(needs, config), std::make_pair(IS_PIPE_BAD_ARGUMENT, std::string()));
    const std::string fixed = script_with("f", unique_param("C", "a.csv", "FirstRow=60\nRowsPerVuser=3\n") +
                                                   unique_param("D", "a.csv", "FirstRow=70\nGenerateNewVal=Once\n"));
    // Neither parameter needs the missing count: C has its fixed 3 rows, 60 to 62, and D, drawn
    // once, gets a single row.
    EXPECT_EQ(get(fixed, config), std::make_pair(IS_PIPE_OK, std::string(" \"-C\" 60-62 \"-D\" 70-70")));

    IS_PIPE_Reset_Scheduler_Type();
    // Planning by iterations does not look for a recorded vuser count, so the script that was
    // refused above is accepted again.
    EXPECT_EQ(get(needs, config).first, IS_PIPE_OK);
}

// A whole controller cycle: the rows of every vuser are disjoint and tile
// the data file from its first row on.
TEST_F(EndToEnd, ControllerCycle) {
    dir.write("run_logic.ini", "[RunLogicRunRoot]\nRunLogicNumOfIterations=4\n");
    dir.write("acc.csv", scenario::data_rows(1000));
    dir.write("card.csv", scenario::data_rows(500));
    const std::string script =
        script_with("s", unique_param("Account", "acc.csv") + unique_param("Card", "card.csv", "RowsInInstance=2\n") +
                             "[parameter:Gen]\nType=Unique\nSource=Auto\nGenerateNewVal=Once\n");
    const std::string config = config_with("config.ini", run_logic_config);

    // The second alternative matches a parameter without rows and leaves the first group
    // unmatched. The raw string needs its own delimiter because the pattern itself contains a
    // closing parenthesis followed by a quote, which would end a plain one.
    const std::regex fragment(R"re( "-(\w+)" (\d+)-(\d+)| "-Autoaaa")re");
    // Makes one request per vuser in the same scope and collects the first and last row of each
    // block by parameter name, in the order served. The tiling check relies on that order.
    auto serve = [&](int vusers) {
        std::map<std::string, std::vector<std::pair<int, int>>> blocks;
        for (int v = 0; v < vusers; ++v) {
            auto [code, out] = get(script, config, "run");
            EXPECT_EQ(code, IS_PIPE_OK);
            int autos = 0;
            for (std::sregex_iterator m(out.begin(), out.end(), fragment), end; m != end; ++m) {
                if ((*m)[1].matched)
                    blocks[(*m)[1]].emplace_back(std::stoi((*m)[2]), std::stoi((*m)[3]));
                else
                    ++autos;
            }
            // The Auto parameter has no row range to hand out, but it must still appear once in
            // the output of each vuser.
            EXPECT_EQ(autos, 1);
        }
        return blocks;
    };
    // Each block must begin right after the one before it, starting at row 1. That rules out gaps
    // and overlaps together, so no pairwise comparison of blocks is needed.
    auto expect_tiling = [](const std::vector<std::pair<int, int>> &b, int size) {
        int next = 1;
        for (auto [first, last] : b) {
            EXPECT_EQ(first, next);
            EXPECT_EQ(last - first + 1, size);
            next = last + 1;
        }
    };

    // This has to come before the first request: it records the 10 vusers and switches the
    // planning. Without it the blocks would follow the 4 iterations of the run-logic file.
    ASSERT_EQ(query(script, config, 10).iterations, 50);  // 500 card rows among 10 vusers
    auto first_run = serve(10);
    // Each parameter gets its own share and not the common 50: 1000 / 10 = 100 accounts and 500 /
    // 10 = 50 cards. RowsInInstance is not multiplied in here, since 100 cards for each vuser
    // would need 1000 rows.
    expect_tiling(first_run["Account"], 100);
    expect_tiling(first_run["Card"], 50);
    EXPECT_EQ(first_run["Account"].back().second, 1000);

    IS_PIPE_Reset(0);
    // The rewind moves the cursors but keeps the recorded vuser count and the planning mode;
    // otherwise the block sizes would differ from the first run.
    EXPECT_EQ(serve(10), first_run);  // a rewind serves the same rows again

    // Back to planning by iterations after reopening: 4 iterations each.
    reopen();
    auto again = serve(3);
    expect_tiling(again["Account"], 4);
    // Here RowsInInstance counts again: 4 iterations x 2 rows make 8 cards for each vuser.
    expect_tiling(again["Card"], 8);
}

}  // namespace
