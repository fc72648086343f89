#include "findings.h"

#include <gtest/gtest.h>

#include "is_pipe.h"
#include "test_info.h"

namespace rowpipe_examine {
namespace {

// One unique parameter A on a.csv, its vusers served without the row limit
// as given, taken through the row limit's rule by the examiner.
TEST(DryRunExaminer, TakesEachBlockByTheLibrarysCursorRule) {
    constexpr int kLast = IS_PIPE_LAST_ROW;
    constexpr std::int64_t kPast = std::int64_t{kLast} + 1;  // the first row number past it
    struct Case {
        const char *what;
        int first_row;
        int row_count;                                              // below 0: not known
        std::vector<std::pair<std::int64_t, std::int64_t>> blocks;  // vuser 1, 2, ...
        std::optional<Shortage::How> how;
        int vuser;
    };
    const Case cases[] = {
        {"within the rows", 1, 25, {{1, 10}, {11, 20}}, std::nullopt, 0},
        {"clipped, then refused", 1, 25, {{1, 10}, {11, 20}, {21, 30}, {31, 40}}, Shortage::How::clipped, 3},
        {"refused at once", 1, 20, {{1, 10}, {11, 20}, {21, 30}}, Shortage::How::refused, 3},
        // The rows are not known, but no block may end past the last row number.
        {"to the last row number", kLast - 9, -1, {{kLast - 9, kLast}}, std::nullopt, 0},
        {"past the last row number",
         kLast - 9,
         -1,
         {{kLast - 9, kLast - 5}, {kLast - 4, kPast}},
         Shortage::How::refused,
         2},
        {"given rows past the last row number",
         kLast - 9,
         100,
         {{kLast - 9, kLast - 5}, {kLast - 4, kPast + 4}},
         Shortage::How::refused,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptFacts facts;
        ParamFacts a;
        a.name = "A";
        a.section = "parameter:A";
        a.delivered = true;
        a.type = PARAM_TYPE_UNIQUE;
        a.source = PARAM_SOURCE_FILE;
        a.data_file = "a.csv";
        a.first_row = c.first_row;
        a.row_count = c.row_count;
        facts.params.push_back(a);
        RunPlan run;
        std::vector<Finding> findings;
        DryRunExaminer examiner(facts, run, findings);
        int vuser = 0;
        for (auto [first, last] : c.blocks) {
            VuserResult r;
            r.vuser = ++vuser;
            r.code = IS_PIPE_OK;
            r.fragments = {Fragment::rows("A", first, last)};
            examiner.add(r);
        }
        const DryRun dry = examiner.finish();
        EXPECT_FALSE(dry.failed_vuser.has_value()) << dry.failed_message;
        if (!c.how) {
            EXPECT_TRUE(dry.finder.lasts());
            continue;
        }
        ASSERT_EQ(dry.finder.shortages().size(), 1u);
        EXPECT_EQ(dry.finder.shortages()[0].how, *c.how);
        EXPECT_EQ(dry.finder.shortages()[0].first_vuser, c.vuser);
    }
}

}  // namespace
}  // namespace rowpipe_examine
