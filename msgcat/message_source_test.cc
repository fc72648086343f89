#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_source.h"

namespace {

using msgcat::parse_catalog_source;
using msgcat::source_message;

TEST(MessageSource, ParsesMessagesDirectivesAndEscapes) {
    struct source_case {
        const char *name;
        std::string source;
        std::vector<source_message> expected;
    };
    const std::vector<source_case> cases = {
        {"default set is 1", "1 one\n2 two", {{1, 1, "one"}, {1, 2, "two"}}},
        {"comments and blank lines", "$ note\n$\n\n  \t\n$\tnote\n5 five\n", {{1, 5, "five"}}},
        {"sets", "$set 2\n1 a\n$set 7 trailing words\n1 b\n", {{2, 1, "a"}, {7, 1, "b"}}},
        {"ordered by set and id", "$set 2\n9 c\n1 b\n$set 1\n3 a\n", {{1, 3, "a"}, {2, 1, "b"}, {2, 9, "c"}}},
        {"one blank separates", "1  x\n2\ty\n3 \n4\n", {{1, 1, " x"}, {1, 2, "y"}, {1, 3, ""}, {1, 4, ""}}},
        {"escapes",
         "1 a\\tb\\nc\\\\d\\101\\7z\\q",
         {{1, 1,
           "a\tb\nc\\dA\az"
           "q"}}},
        {"continuation", "1 first \\\nsecond \\\nthird\n2 next", {{1, 1, "first second third"}, {1, 2, "next"}}},
        {"escaped backslash ends the line", "1 a\\\\\n2 b", {{1, 1, "a\\"}, {1, 2, "b"}}},
        {"continuation at the end", "1 last\\", {{1, 1, "last"}}},
        {"quotes",
         "$quote \"\n1 \"in \\\" quotes\" dropped\n3 bare\n5 a\"b\"c\n6 x\\\"y\n$quote\n4 \"kept\"",
         {{1, 1, "in \" quotes"}, {1, 3, "bare"}, {1, 4, "\"kept\""}, {1, 5, "a"}, {1, 6, "x\"y"}}},
        {"percent signs are plain text here", "1 %d %s %%", {{1, 1, "%d %s %%"}}},
        // Octal digits are read while the value still fits a byte, however many.
        {"octal runs",
         "1 \\00100\n2 \\0010\n3 \\1011\n4 \\400\n5 \\777\n6 \\0000000101\n7 \\37b",
         {{1, 1, "@"},
          {1, 2, "\b"},
          {1, 3, "A1"},
          {1, 4, " 0"},
          {1, 5, "?7"},
          {1, 6, "A"},
          {1, 7,
           "\x1f"
           "b"}}},
        // An escaped quote character is the character, also when it is a digit
        // or a letter of another escape; inside an octal run it is a digit.
        {"escaped quote character first",
         "$quote 1\n1 a\\1b\n2 1x\\1y1 dropped\n3 \\0011\n$quote n\n4 a\\nb",
         {{1, 1, "a1b"}, {1, 2, "x1y"}, {1, 3, "\t"}, {1, 4, "anb"}}},
    };
    for (const auto &c : cases) {
        const auto parsed = parse_catalog_source(c.source);
        EXPECT_EQ(parsed.messages, c.expected) << c.name;
        EXPECT_TRUE(parsed.errors.empty()) << c.name << ": " << parsed.errors.front().what;
    }
}

TEST(MessageSource, ReportsAndSkipsBadLines) {
    const std::vector<std::string> bad_lines = {
        "$set",
        "$set x",
        "$set 0",
        "$delset 1",
        "$bogus 1",
        "abc text",
        "7x text",
        "0 zero",
        "-1 negative",
        " 3 indented",
        "99999999999 too large",
    };
    for (const auto &bad : bad_lines) {
        const auto parsed = parse_catalog_source("1 before\n" + bad + "\n2 after\n");
        ASSERT_EQ(parsed.errors.size(), 1u) << bad;
        EXPECT_EQ(parsed.errors[0].line, 2u) << bad;
        EXPECT_FALSE(parsed.errors[0].what.empty());
        EXPECT_EQ(parsed.messages, (std::vector<source_message>{{1, 1, "before"}, {1, 2, "after"}})) << bad;
    }
}

// As gencat (which reports the line too): the opening quote is dropped and the
// text runs to the line's end, an escaped quote included.
TEST(MessageSource, UnclosedQuoteIsReportedAndRunsToTheLineEnd) {
    const auto parsed = parse_catalog_source("$quote \"\n1 \"open \\\" text\n2 next");
    EXPECT_EQ(parsed.messages, (std::vector<source_message>{{1, 1, "open \" text"}, {1, 2, "next"}}));
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_EQ(parsed.errors[0].line, 2u);
}

// gencat takes an escaped byte as a character of the locale, and a lone byte
// above \177 is none in C or UTF-8: the line is reported and the escape left
// out.
TEST(MessageSource, OctalEscapeAboveAsciiIsReportedAndLeftOut) {
    const auto parsed = parse_catalog_source("1 a\\200b\\377c\n2 \\177");
    EXPECT_EQ(parsed.messages, (std::vector<source_message>{{1, 1, "abc"}, {1, 2, "\x7f"}}));
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_EQ(parsed.errors[0].line, 1u);
}

TEST(MessageSource, RepeatedNumberKeepsTheFirstText) {
    const auto parsed = parse_catalog_source("$set 1\n4 first\n$set 2\n4 other set\n$set 1\n4 second\n");
    EXPECT_EQ(parsed.messages, (std::vector<source_message>{{1, 4, "first"}, {2, 4, "other set"}}));
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_EQ(parsed.errors[0].line, 6u);
}

}  // namespace
