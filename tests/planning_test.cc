// Settings lookups, iteration estimates and the block planners, through the
// real script service and settings files written by the tests.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "doubles/doubles.h"
#include "is_pipe.h"
#include "block_planners.h"
#include "run_settings.h"
#include "library_state.h"
#include "unique_items.h"
#include "scenario.h"
#include "temp_dir.h"

namespace {

using namespace rowpipe;

// Reading skips leading blanks, takes an optional sign and stops at the first character that is
// not a digit. "- 5" gives 0 because the blank after the sign ends the number before it starts.
// Values past either end of int are clamped, so 2147483648 reads as INT_MAX, and "0030" is decimal
// 30, not octal.
TEST(NumberReading, Table) {
    const std::pair<const char *, int> cases[] = {
        {"42", 42},
        {"  \t+17", 17},
        {"-8", -8},
        {"7abc", 7},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"0030", 30},
        {"\n12", 12},
    };
    // The text is quoted in the failure message so that the empty case and the ones with leading
    // blanks can be told apart.
    for (auto [text, expected] : cases) EXPECT_EQ(read_number(text), expected) << '"' << text << '"';
}

// The comparison with Once is exact: another case, a trailing blank kept by the quotes, an empty
// value and an absent section all count as not once. The number and text lookups then differ in
// what they leave behind when a key is missing, which callers depend on for their defaults.
TEST(SettingsLookups, UpdateModeAndParameterValues) {
    test_support::TempDir dir;
    const std::string params = dir.write("p_parameters.ini",
                                         "[parameter:Exact]\nGenerateNewVal=Once\n"
                                         "[parameter:Lower]\nGenerateNewVal=once\n"
                                         "[parameter:Blank]\nGenerateNewVal=\"Once \"\n"
                                         "[parameter:Empty]\nGenerateNewVal=\n"
                                         "[parameter:Num]\nA=7abc\nB=letters\nC=-99999999999\n"
                                         "Policy=OnlyExistingRows\n");
    const char *p = params.c_str();
    EXPECT_EQ(param_not_once(p, "Exact"), 0);
    for (const char *name : {"Lower", "Blank", "Empty", "Absent"}) EXPECT_NE(param_not_once(p, name), 0) << name;

    // The start value of -5 separates two results that are easy to confuse. A key with a
    // non-numeric value counts as found and stores 0, while a missing key answers 0 and leaves the
    // caller's value alone.
    int value = -5;
    EXPECT_EQ(get_param_int(p, "Num", &value, "A"), 1);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(get_param_int(p, "Num", &value, "B"), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(get_param_int(p, "Num", &value, "C"), 1);
    EXPECT_EQ(value, INT_MIN);
    value = -5;
    EXPECT_EQ(get_param_int(p, "Num", &value, "Missing"), 0);
    EXPECT_EQ(value, -5);

    // A null key leaves the buffer as it was, but a missing key empties it. Both answer 0, so the
    // return value alone does not tell whether the buffer still holds its old text.
    char text[255] = "untouched";
    EXPECT_EQ(get_param_text(p, "Num", text, sizeof text, nullptr), 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(get_param_text(p, "Num", text, sizeof text, "Missing"), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(get_param_text(p, "Num", text, sizeof text, "Policy"), 1);
    EXPECT_STREQ(text, "OnlyExistingRows");
}

// The run-logic name is joined to the directory of the config file with a backslash, even when it
// looks like an absolute path: /abs/run_logic.ini ends up behind the directory.
TEST(SettingsLookups, RunLogicPath) {
    test_support::TempDir dir;
    struct Case {
        std::string config;
        int found;
        std::string expected;
    };
    // At 600 characters the name shows that the joined path is returned whole rather than cut to a
    // fixed length.
    const std::string long_name(600, 'r');
    const Case cases[] = {
        {"[General]\n", 0, ""},
        {"[General]\nDefaultRunLogic=default_config.ini\n", 1, dir.path() + "\\default_config.ini"},
        {"[General]\nDefaultRunLogic=/abs/run_logic.ini\n", 1, dir.path() + "\\/abs/run_logic.ini"},
        {"[General]\nDefaultRunLogic=" + long_name + "\n", 1, dir.path() + "\\" + long_name},
    };
    for (const Case &c : cases) {
        const std::string config = dir.write("config.ini", c.config);
        // The stale text proves that a lookup which finds nothing clears the string instead of
        // leaving the path of an earlier call.
        std::string path = "stale";
        const int result = get_run_logic_path(config.c_str(), path);
        // Just the sign of the result is compared, so the test does not tie the lookup to one
        // particular positive value.
        EXPECT_EQ(result > 0, c.found == 1) << c.config;
        EXPECT_EQ(path, c.expected);
    }
}

struct Pacing {
    const char *settings;  // body of the section
    int duration;
    int code;
    int iterations;  // expected when code is IS_PIPE_OK
};

// Runs one table through either estimator. The section name must fit the chosen function:
// Iterations for the config file, RunLogicRunRoot for the run-logic file.
void check_pacing(const char *section, bool run_logic, const Pacing *cases, std::size_t count) {
    test_support::TempDir dir;
    for (std::size_t i = 0; i < count; ++i) {
        const Pacing &c = cases[i];
        SCOPED_TRACE(std::string(c.settings) + " / " + std::to_string(c.duration));
        const std::string file = dir.write("pace_config.ini", std::string("[") + section + "]\n" + c.settings);
        // An estimator that fails must not touch its output. The -77 is expected back in those
        // cases, and the iterations given in their table rows are ignored.
        int out = -77;
        const int code = run_logic ? estimate_iterations_from_run_logic(file.c_str(), &out, c.duration)
                                   : estimate_iterations_from_settings(file.c_str(), &out, c.duration);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(out, c.code == IS_PIPE_OK ? c.iterations : -77);
    }
}

// Division rounds up, so a started iteration counts: 100 seconds at a pace of 30 give 4, and 90
// give 3. Pace words are case sensitive, and a fixed pace of 0 or less is refused. For a random
// pace the divisor is not the plain midpoint: bounds 5 and 5 give 25 iterations in 100 seconds,
// which fits a pace of 4 rather than 5.
TEST(IterationEstimate, FromTheConfigFile) {
    const Pacing cases[] = {
        {"IterationPace=30\n", 100, IS_PIPE_OK, 4},
        {"IterationPace=30\n", 90, IS_PIPE_OK, 3},
        {"IterationPace=30\n", 0, IS_PIPE_OK, 0},
        {"IterationPace=30\n", INT_MAX, IS_PIPE_OK, 71582789},
        {"IterationPace=10abc\n", 100, IS_PIPE_OK, 10},
        {"", 100, IS_PIPE_NO_PACING, 0},
        {"IterationPace=IterationASAP\n", 100, IS_PIPE_NO_PACING, 0},
        {"IterationPace=iterationminwait\nStartEvery=60\n", 600, IS_PIPE_NO_PACING, 0},
        {"IterationPace=0\n", 100, IS_PIPE_NO_PACING, 0},
        {"IterationPace=-30\n", 100, IS_PIPE_NO_PACING, 0},
        {"IterationPace=IterationMinWait\nStartEvery=60\n", 600, IS_PIPE_OK, 10},
        {"IterationPace=IterationMinWait\nStartEvery=60\n", 601, IS_PIPE_OK, 11},
        {"IterationPace=IterationMinWait\n", 600, IS_PIPE_NO_PACING, 0},
        {"IterationPace=IterationMinWait\nStartEvery=0\n", 600, IS_PIPE_NO_PACING, 0},
        {"IterationPace=IterationRandomWait\nRandomMin=10\nRandomMax=20\n", 100, IS_PIPE_OK, 8},
        {"IterationPace=IterationRandomWait\nRandomMin=0\n", 100, IS_PIPE_OK, 100},
        {"IterationPace=IterationRandomWait\nRandomMin=5\nRandomMax=5\n", 100, IS_PIPE_OK, 25},
        {"IterationPace=IterationRandomWait\nRandomMin=-2\nRandomMax=1\n", 100, IS_PIPE_NO_PACING, 0},
        {"IterationPace=IterationRandomWait\nRandomMin=-9\nRandomMax=1\n", 100, IS_PIPE_OK, -20},
        // Twice the lower bound overflows 32 bits; the mean does not.
        {"IterationPace=IterationRandomWait\nRandomMin=2147483647\nRandomMax=3\n", INT_MAX, IS_PIPE_OK, 1},
    };
    check_pacing("Iterations", false, cases, std::size(cases));
}

// The run-logic file has its own keys and words, so IterationASAP from the config file is just an
// unknown word here and gives no pacing. The random estimate is also not shared with the config
// file: bounds 10 and 20 over 100 seconds give 9 here but 8 there, so the two must not be merged.
TEST(IterationEstimate, FromTheRunLogicFile) {
    const Pacing cases[] = {
        {"RunLogicPaceType=45\n", 100, IS_PIPE_OK, 3},
        {"", 100, IS_PIPE_NO_PACING, 0},
        {"RunLogicPaceType=Asap\n", 100, IS_PIPE_NO_PACING, 0},
        {"RunLogicPaceType=IterationASAP\n", 100, IS_PIPE_NO_PACING, 0},
        {"RunLogicPaceType=Const\nRunLogicPaceConstTime=60\n", 601, IS_PIPE_OK, 11},
        {"RunLogicPaceType=Const\nRunLogicPaceConstTime=-5\n", 600, IS_PIPE_NO_PACING, 0},
        {"RunLogicPaceType=const\nRunLogicPaceConstTime=60\n", 600, IS_PIPE_NO_PACING, 0},
        {"RunLogicPaceType=Random\nRunLogicRandomPaceMin=10\nRunLogicRandomPaceMax=20\n", 100, IS_PIPE_OK, 9},
        {"RunLogicPaceType=Random\nRunLogicRandomPaceMin=0\n", 100, IS_PIPE_OK, 100},
        {"RunLogicPaceType=Random\nRunLogicRandomPaceMin=5\nRunLogicRandomPaceMax=5\n", 100, IS_PIPE_OK, 25},
        {"RunLogicPaceType=Random\nRunLogicRandomPaceMin=2147483647\nRunLogicRandomPaceMax=3\n", INT_MAX, IS_PIPE_OK,
         2},
    };
    check_pacing("RunLogicRunRoot", true, cases, std::size(cases));
}

// One planner run over a list described by the test, against files in a
// temporary directory.
class Planning : public ::testing::Test {
protected:
    // The planners read these two settings from the global state, which outlives the fixture, so a
    // value left here would change the plans of later tests. The lists are released without a
    // function for their items, whose records are held by the test information objects.
    void TearDown() override {
        state.user_iterations = -1;
        state.gos = -1;
        for (ll_list *l : lists) ll_destroy(l, nullptr);
    }
    // An empty run_logic writes nothing and removes nothing, so a run_logic.ini of an earlier case
    // stays in the directory. Cases without one rely on a config that does not name it.
    void files(const std::string &config, const std::string &params, const std::string &run_logic = "") {
        config_file = dir.write("config.ini", config);
        param_file = dir.write("p_parameters.ini", params);
        if (!run_logic.empty()) dir.write("run_logic.ini", run_logic);
    }
    // The default block of 99 is a marker: a parameter that still has it after a run was not
    // planned. A fixed value of 0 means no fixed allocation.
    param_item &unique(const char *name, int block = 99, int fixed = 0, int rows = 100) {
        return info.add(name, PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, rows, 1, "/d/" + std::string(name), block, fixed);
    }
    // The unique items of the test information, as the cache takes them.
    UniqueItems list() {
        // Each call builds a new list over the same records, so a test can run several planners in
        // a row and see how each changes the block sizes left by the one before.
        lists.push_back(info.list());
        return collect_unique_items(lists.back());
    }
    // A duration of -1 stands for none: the planner then takes the iteration count from the
    // settings instead of estimating it.
    int by_iterations(int duration = -1) {
        return plan_blocks_by_iterations(list(), duration, config_file.c_str(), param_file.c_str());
    }
    test_support::TempDir dir;
    std::string config_file, param_file;
    doubles::test_info info;
    std::vector<doubles::test_info> old;  // records of earlier cases stay alive
    std::vector<ll_list *> lists;
};

const std::string five_iterations = "[Iterations]\nNumOfIterations=5\n";
const std::string with_run_logic = "[General]\nDefaultRunLogic=run_logic.ini\n";

// Without a duration the block starts from the iteration count, a fixed allocation or the
// parameter's own total. It is then scaled by the new over the old run-logic count and multiplied
// by RowsInInstance, with saturation at both ends of int.
TEST_F(Planning, ByIterationsWithoutDuration) {
    struct Case {
        const char *what;
        std::string config, params, run_logic;
        // A fixed value of 0 means no fixed allocation, and a user value of -1 means no override
        // of the iteration count.
        int fixed, user;
        int block, flag;
    };
    const std::string rows3 = "[parameter:P]\nRowsInInstance=3\n";
    // Scaling multiplies before it divides: 3 x 10 / 4 gives 7, where dividing first would give 6.
    // An old count of 0 or none switches scaling off. With a count of 0 nothing is planned, not
    // even by the override of 7, so the block stays 99. The policy is written just when
    // RowsInInstance is above 1; otherwise the flag keeps its 7.
    const Case cases[] = {
        {"iterations", five_iterations, "", "", 0, -1, 5, 7},
        {"rows in instance", five_iterations, rows3 + "NotEnoughRowsPolicy=OnlyExistingRows\n", "", 0, -1, 15, 1},
        {"other policy", five_iterations, rows3 + "NotEnoughRowsPolicy=onlyexistingrows\n", "", 0, -1, 15, 0},
        {"rows in instance 1", five_iterations, "[parameter:P]\nRowsInInstance=1\n", "", 0, -1, 5, 7},
        {"no iterations", "[Iterations]\n", "", "", 0, -1, 99, 7},
        {"zero iterations", "[Iterations]\nNumOfIterations=0\n", "", "", 0, 7, 99, 7},
        {"override", five_iterations, "", "", 0, 7, 7, 7},
        {"fixed allocation", five_iterations, "", "", 4, -1, 4, 7},
        {"fixed allocation and rows", five_iterations, "[parameter:P]\nRowsInInstance=2\n", "", 4, -1, 8, 0},
        {"total iterations", five_iterations, "[parameter:P]\nNumOfTotalIterations=30\n", "", 0, -1, 30, 7},
        {"group iterations unread", five_iterations, "[parameter:P]\nNumOfGroupIterations=3\n", "", 0, -1, 5, 7},
        {"scaling", with_run_logic, "", "[RunLogicRunRoot]\nRunLogicNumOfIterations=10\nRunLogicOldNumOfIterations=5\n",
         0, -1, 20, 7},
        {"scaling total", with_run_logic, "[parameter:P]\nNumOfTotalIterations=30\n",
         "[RunLogicRunRoot]\nRunLogicNumOfIterations=10\nRunLogicOldNumOfIterations=5\n", 0, -1, 60, 7},
        {"old count 0", with_run_logic, "[parameter:P]\nNumOfTotalIterations=30\n",
         "[RunLogicRunRoot]\nRunLogicNumOfIterations=10\nRunLogicOldNumOfIterations=0\n", 0, -1, 30, 7},
        {"old count absent", with_run_logic, "", "[RunLogicRunRoot]\nRunLogicNumOfIterations=10\n", 0, -1, 10, 7},
        {"multiply first", with_run_logic, "[parameter:P]\nNumOfTotalIterations=10\n",
         "[RunLogicRunRoot]\nRunLogicNumOfIterations=3\nRunLogicOldNumOfIterations=4\n", 0, -1, 7, 7},
        {"B x K saturates", "[Iterations]\nNumOfIterations=2147483647\n", "[parameter:P]\nRowsInInstance=2\n", "", 0,
         -1, INT_MAX, 0},
        {"N x B saturates", with_run_logic, "[parameter:P]\nNumOfTotalIterations=2147483647\n",
         "[RunLogicRunRoot]\nRunLogicNumOfIterations=2147483647\nRunLogicOldNumOfIterations=2\n", 0, -1, INT_MAX, 7},
        {"B x K saturates low", five_iterations, "[parameter:P]\nNumOfTotalIterations=-2147483648\nRowsInInstance=2\n",
         "", 0, -1, INT_MIN, 0},
        {"N x B saturates low", with_run_logic, "[parameter:P]\nNumOfTotalIterations=-2147483648\n",
         "[RunLogicRunRoot]\nRunLogicNumOfIterations=2147483647\nRunLogicOldNumOfIterations=1\n", 0, -1, INT_MIN, 7},
        {"N x B / O exact past 32 bits", with_run_logic, "[parameter:P]\nNumOfTotalIterations=2147483647\n",
         "[RunLogicRunRoot]\nRunLogicNumOfIterations=2147483647\nRunLogicOldNumOfIterations=2147483647\n", 0, -1,
         INT_MAX, 7},
        {"new count 1 of old 2", with_run_logic, "[parameter:P]\nNumOfTotalIterations=9\n",
         "[RunLogicRunRoot]\nRunLogicNumOfIterations=1\nRunLogicOldNumOfIterations=2\n", 0, -1, 4, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        files(c.config, c.params, c.run_logic);
        // A fresh test information keeps P the sole parameter of the case; without it the list
        // would also carry the records of the cases before.
        info = doubles::test_info{};
        param_item &p = unique("P", 99, c.fixed);
        p.descriptor->only_existing_rows = 7;  // shows whether the policy was written
        state.user_iterations = c.user;
        EXPECT_EQ(by_iterations(), IS_PIPE_OK);
        EXPECT_EQ(p.block_size, c.block);
        EXPECT_EQ(p.descriptor->only_existing_rows, c.flag);
        old.push_back(std::move(info));
    }
}

// A parameter drawn once needs rows for one instance, whatever the iteration or vuser count. The
// planners differ in detail: by iterations and by vuser count O gets its RowsInInstance of 3,
// while the gos planner gives 1.
TEST_F(Planning, OnceParametersInEveryPlanner) {
    files(five_iterations,
          "[parameter:O]\nGenerateNewVal=Once\nRowsInInstance=3\n"
          "[parameter:Q]\nGenerateNewVal=Once\n");
    param_item &o = unique("O");
    param_item &q = unique("Q");
    EXPECT_EQ(by_iterations(), IS_PIPE_OK);
    EXPECT_EQ(o.block_size, 3);
    EXPECT_EQ(q.block_size, 1);
    EXPECT_EQ(plan_blocks_by_gos(list(), param_file.c_str()), IS_PIPE_OK);
    EXPECT_EQ(o.block_size, 1);
    EXPECT_EQ(q.block_size, 1);
    // The marker 42 shows that the vuser-count planner leaves a once parameter without
    // RowsInInstance as it is, where the other two planners write 1.
    q.block_size = 42;
    // A vuser count of 0 is accepted here because neither parameter needs one. A parameter planned
    // by its share of the rows would make the same call fail.
    EXPECT_EQ(plan_blocks_by_vuser_count(list(), param_file.c_str(), 0), IS_PIPE_OK);
    EXPECT_EQ(o.block_size, 3);
    EXPECT_EQ(q.block_size, 42);
}

// With a duration, the estimate is multiplied by NumOfGroupIterations, and NumOfTotalIterations is
// not used. At a pace of 10, 80 seconds make 8 iterations, so P gets 8 x 2 = 16 although its total
// says 30.
TEST_F(Planning, ByIterationsWithDuration) {
    const std::string paced = "[Iterations]\nIterationPace=10\n";
    files(paced,
          "[parameter:P]\nNumOfGroupIterations=2\nNumOfTotalIterations=30\n"
          "[parameter:G]\nNumOfGroupIterations=2147483647\n"
          "[parameter:L]\nNumOfGroupIterations=-2147483648\n"
          "[parameter:K]\nNumOfGroupIterations=134217728\nRowsInInstance=2\n");
    param_item &p = unique("P");
    param_item &g = unique("G");
    param_item &l = unique("L");
    param_item &k = unique("K");
    EXPECT_EQ(by_iterations(80), IS_PIPE_OK);
    EXPECT_EQ(p.block_size, 16);
    // The products for G and L leave the int range on opposite sides and are clamped to the nearer
    // end instead of wrapping round to the other sign.
    EXPECT_EQ(g.block_size, INT_MAX);
    EXPECT_EQ(l.block_size, INT_MIN);
    EXPECT_EQ(k.block_size, INT_MAX);  // 8 x 2^27 fits exactly; x 2 is one past the range

    // An estimate below 1 plans nothing.
    p.block_size = 99;
    EXPECT_EQ(by_iterations(0), IS_PIPE_OK);
    EXPECT_EQ(p.block_size, 99);
}

// The planner works through the list in order and asks for pacing when a parameter needs it. A,
// drawn once, is planned before B fails; C is also drawn once but comes after the failure, so it
// keeps its 99.
TEST_F(Planning, NoPacingStopsAtTheFirstParameterThatNeedsIt) {
    files("[Iterations]\nIterationPace=IterationASAP\n",
          "[parameter:A]\nGenerateNewVal=Once\n[parameter:C]\nGenerateNewVal=Once\n");
    // A fixed allocation of 4 does not spare B the pacing: with a duration given, both rounds fail
    // alike.
    for (int fixed : {0, 4}) {
        SCOPED_TRACE(fixed);
        info = doubles::test_info{};
        param_item &a = unique("A", 99);
        param_item &b = unique("B", 99, fixed);
        param_item &c = unique("C", 99);
        EXPECT_EQ(by_iterations(60), IS_PIPE_NO_PACING);
        EXPECT_EQ(a.block_size, 1);
        EXPECT_EQ(b.block_size, 99);
        EXPECT_EQ(c.block_size, 99);
        old.push_back(std::move(info));
    }
    // Without B no parameter needs the estimate, so the same unpaced config is no error.
    info = doubles::test_info{};
    param_item &a = unique("A", 99);
    param_item &c = unique("C", 99);
    EXPECT_EQ(by_iterations(60), IS_PIPE_OK);
    EXPECT_EQ(a.block_size, 1);
    EXPECT_EQ(c.block_size, 1);
}

// Both planners divide the row count by the number of sharers and round down, but treat small
// results differently. With 8 sharers Big gets 100 / 8 = 12; for Small 5 / 8 is 0, which the gos
// planner keeps and the vuser-count planner raises to 1.
TEST_F(Planning, ByGosAndByVuserCount) {
    files("", "");
    param_item &big = unique("Big", 99, 0, 100);
    param_item &small = unique("Small", 99, 0, 5);
    param_item &fixed = unique("Fixed", 99, 6, 100);
    info.add("Seq", PARAM_TYPE_SEQUENTIAL, PARAM_SOURCE_FILE, 100, 1, "/d/seq", 99);

    struct Case {
        int gos, big, small;
    };
    // A gos of 0 or below gives blocks of 0 instead of a division by zero or negative sizes. The
    // fixed allocation of 6 holds throughout.
    for (Case c : {Case{8, 12, 0}, Case{1, 100, 5}, Case{0, 0, 0}, Case{-1, 0, 0}}) {
        state.gos = c.gos;
        EXPECT_EQ(plan_blocks_by_gos(list(), param_file.c_str()), IS_PIPE_OK);
        EXPECT_EQ(big.block_size, c.big) << c.gos;
        EXPECT_EQ(small.block_size, c.small) << c.gos;
        EXPECT_EQ(fixed.block_size, 6);
    }
    // The fourth item is the sequential parameter. It is in the list but not among the unique
    // items, so no planner changes it.
    EXPECT_EQ(info.items[3]->block_size, 99);

    EXPECT_EQ(plan_blocks_by_vuser_count(list(), param_file.c_str(), 8), IS_PIPE_OK);
    EXPECT_EQ(big.block_size, 12);
    EXPECT_EQ(small.block_size, 1);
    EXPECT_EQ(fixed.block_size, 6);

    // Without a vuser count, a parameter that needs one stops the planner;
    // those before it keep their new sizes.
    big.block_size = small.block_size = 99;
    // The same records are listed again with the fixed one first, so that the planner succeeds
    // once before it reaches a parameter that needs the count.
    doubles::test_info reordered;
    reordered.items = {&fixed, &big, &small};
    lists.push_back(reordered.list());
    // Cleared because earlier runs already left a 6 here; only then does a 6 afterwards prove that
    // the planner wrote it before stopping.
    fixed.block_size = 0;
    EXPECT_EQ(plan_blocks_by_vuser_count(collect_unique_items(lists.back()), param_file.c_str(), 0),
              IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(fixed.block_size, 6);
    EXPECT_EQ(big.block_size, 99);
    EXPECT_EQ(small.block_size, 99);

    // A negative count divides as it is; the smallest row count over -1 saturates.
    param_item &edge = unique("Edge", 99, 0, INT_MIN);
    EXPECT_EQ(plan_blocks_by_vuser_count(list(), param_file.c_str(), -1), IS_PIPE_OK);
    EXPECT_EQ(big.block_size, -100);
    // The true quotient is 2147483648, one past INT_MAX. A plain int division of these two values
    // is undefined in C++, so the planner has to treat the pair apart.
    EXPECT_EQ(edge.block_size, INT_MAX);
}

}  // namespace
