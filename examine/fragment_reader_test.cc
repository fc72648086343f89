// The command's reading of an index request's range text (fragments.h).
#include "fragments.h"

#include <gtest/gtest.h>

namespace rowpipe_examine {
namespace {

constexpr auto rows = Fragment::rows;
constexpr auto automatic = Fragment::automatic;
constexpr auto unknown = Fragment::unknown;

TEST(ParseFragments, ReadsWhatTheLibraryWrites) {
    struct Case {
        const char *output;
        std::vector<Fragment> expected;
    };
    const Case cases[] = {
        {"", {}},
        {R"( "-Account" 1-10)", {rows("Account", 1, 10)}},
        {R"( "-Account" 1-10 "-City" 41-45)", {rows("Account", 1, 10), rows("City", 41, 45)}},
        {R"( "-Autoaaa")", {automatic("aaa")}},
        {R"( "-Autoaaa" "-Card" 21-40)", {automatic("aaa"), rows("Card", 21, 40)}},
        {R"( "-A" 1-10 "-Autoaaa" "-B" 11-20)", {rows("A", 1, 10), automatic("aaa"), rows("B", 11, 20)}},
        // Negative first rows and empty blocks (block size 0) are written as numbers.
        {R"( "-Neg" -5--1)", {rows("Neg", -5, -1)}},
        {R"( "-Zero" 26-25)", {rows("Zero", 26, 25)}},
        // A rows parameter whose name begins with Auto is still rows.
        {R"( "-Autobahn" 3-4)", {rows("Autobahn", 3, 4)}},
        // Names hold what they hold: blanks, quotes, even a fragment's opening.
        {R"( "-two words" 7-8)", {rows("two words", 7, 8)}},
        {R"( "-a "-b" 1-2 "-c" 3-4)", {rows("a \"-b", 1, 2), rows("c", 3, 4)}},
        {R"( "-q" 9" 5-6)", {rows("q\" 9", 5, 6)}},
        {R"( "-" 1-2)", {rows("", 1, 2)}},
        // What fits no fragment is kept, never dropped.
        {R"( "-B" 1-2 "-)", {rows("B", 1, 2), unknown("")}},
        {R"(junk "-B" 1-2)", {unknown("junk"), rows("B", 1, 2)}},
        {R"( "-B" 1-x)", {unknown("B\" 1-x")}},
        {R"( "-)", {unknown("")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_fragments(c.output), c.expected);
    }
}

TEST(ParseFragments, RowTotalCountsOnlyRows) {
    EXPECT_EQ(rows("A", 11, 20).row_total(), 10);
    EXPECT_EQ(rows("A", 26, 25).row_total(), 0);
    EXPECT_EQ(automatic("aaa").row_total(), 0);
}

TEST(DescribeFragment, NamesRowsAndGeneratedValues) {
    EXPECT_EQ(describe(rows("Account", 1, 10)), "Account 1-10");
    EXPECT_EQ(describe(automatic("aaa")), "Auto aaa");
    EXPECT_EQ(describe(unknown("x")), "\"x\"");
}

}  // namespace
}  // namespace rowpipe_examine
