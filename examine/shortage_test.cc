/*
 * Feeds the finder hand-made pairs of planned and served fragments, without opening the library,
 * and checks what it records. The cases run from blocks that match, through clipped and refused
 * ones, to pairs that cannot be lined up. Shortages build up over the calls to add, so each test
 * starts with an empty finder.
 */
#include "shortage.h"

#include <gtest/gtest.h>

#include "is_pipe.h"

namespace rowpipe_examine {
namespace {

constexpr auto rows = Fragment::rows;
Fragment generated() { return Fragment::automatic("aaa"); }

TEST(ShortageFinder, SameBlocksLast) {
    ShortageFinder finder;
    std::vector<Fragment> blocks{rows("A", 1, 10), generated()};
    EXPECT_TRUE(finder.add(1, blocks, IS_PIPE_OK, blocks));
    // A service warning still counts as a served request, so its blocks are compared as for
    // IS_PIPE_OK.
    EXPECT_TRUE(finder.add(2, blocks, IS_PIPE_SERVICE_WARNING_1, blocks));
    EXPECT_TRUE(finder.lasts());
    EXPECT_FALSE(finder.first_vuser().has_value());
}

TEST(ShortageFinder, ClippedThenRefused) {
    // 25 rows, 10 per vuser: vuser 3 is clipped, vuser 4 refused.
    ShortageFinder finder;
    // Vuser 2 is left out: add looks at one vuser at a time and needs no unbroken sequence.
    EXPECT_TRUE(finder.add(1, {rows("A", 1, 10)}, IS_PIPE_OK, {rows("A", 1, 10)}));
    EXPECT_TRUE(finder.add(3, {rows("A", 21, 30)}, IS_PIPE_OK, {rows("A", 21, 25)}));
    // The empty output makes A the refused fragment, but position 0 is already short, so vuser 3's
    // entry stays.
    EXPECT_TRUE(finder.add(4, {rows("A", 31, 40)}, IS_PIPE_OUT_OF_ROWS, {}));
    ASSERT_EQ(finder.shortages().size(), 1u);  // its first shortage only
    const Shortage &s = finder.shortages()[0];
    EXPECT_EQ(s.parameter, "A");
    EXPECT_EQ(s.first_vuser, 3);
    EXPECT_EQ(s.how, Shortage::How::clipped);
    ASSERT_TRUE(s.got.has_value());
    EXPECT_EQ(s.got->last, 25);
    EXPECT_EQ(finder.first_vuser(), 3);
}

TEST(ShortageFinder, RefusalNamesTheLastMissingParameterAndHidesThoseBefore) {
    // A, B, generated, C: B refused, so the output holds only the two after it.
    ShortageFinder finder;
    std::vector<Fragment> wanted{rows("A", 11, 20), rows("B", 21, 40), generated(), rows("C", 5, 6)};
    // The generated value and C pair with wanted[2] and wanted[3]; B at position 1 is refused and
    // A at position 0 hidden.
    EXPECT_TRUE(finder.add(2, wanted, IS_PIPE_OUT_OF_ROWS, {generated(), rows("C", 5, 6)}));
    ASSERT_EQ(finder.shortages().size(), 1u);
    EXPECT_EQ(finder.shortages()[0].parameter, "B");
    EXPECT_EQ(finder.shortages()[0].how, Shortage::How::refused);
    ASSERT_EQ(finder.hidden().size(), 1u);
    EXPECT_EQ(finder.hidden()[0].parameter, "A");
    EXPECT_EQ(finder.hidden()[0].from_vuser, 2);

    // Found short later, A is no longer only hidden.
    EXPECT_TRUE(finder.add(3, {rows("A", 21, 30)}, IS_PIPE_OUT_OF_ROWS, {}));
    // Position 0 is now among the short ones, so hidden() filters out the entry that vuser 2 left.
    EXPECT_TRUE(finder.hidden().empty());
    EXPECT_EQ(finder.shortages().size(), 2u);
    EXPECT_EQ(finder.first_vuser(), 2);
}

TEST(ShortageFinder, RefusesWhatCannotBeMatched) {
    struct Case {
        const char *what;
        std::vector<Fragment> wanted;
        int code;
        std::vector<Fragment> got;
    };
    // Only the last case gets through the pairing loop: B matches B, and then the skipped fragment
    // turns out not to be a row block.
    const Case cases[] = {
        {"another failure", {rows("A", 1, 2)}, IS_PIPE_NO_PACING, {}},
        {"fewer fragments on success", {rows("A", 1, 2), rows("B", 1, 2)}, IS_PIPE_OK, {rows("B", 1, 2)}},
        {"as many fragments after a refusal", {rows("A", 1, 2)}, IS_PIPE_OUT_OF_ROWS, {rows("A", 1, 2)}},
        {"another parameter in its place", {rows("A", 1, 2)}, IS_PIPE_OK, {rows("B", 1, 2)}},
        {"a generated value refused", {generated(), rows("B", 1, 2)}, IS_PIPE_OUT_OF_ROWS, {rows("B", 1, 2)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ShortageFinder finder;
        EXPECT_FALSE(finder.add(1, c.wanted, c.code, c.got));
    }
}

}  // namespace
}  // namespace rowpipe_examine
