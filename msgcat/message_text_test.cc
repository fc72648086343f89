/*
 * Checks which texts count as usable and how a text with its one argument is written into a
 * bounded buffer. The formatting tests go through one helper, which supplies the buffer and
 * watches its edge, so they compare plain strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_text.h"

namespace {

using msgcat::format_text;
using msgcat::is_usable_text;
using msgcat::takes_argument;

TEST(MessageText, WhichTextsAreUsable) {
    struct usable_case {
        const char *text;
        bool usable;
        bool argument;
    };
    // Pairs of '%' are consumed from the left: "%%%s" is "%%" then "%s" and takes an argument,
    // while "%%%%s" is two pairs and a plain 's'.
    const std::vector<usable_case> cases = {
        {"plain", true, false},  {"%s", true, true},     {"%%", true, false},    {"%%s", true, false},
        {"%%%s", true, true},    {"%s%%", true, true},   {"%%%%s", true, false}, {"", false, false},
        {"%s %s", false, false}, {"%s%s", false, false}, {"%d", false, false},   {"%n", false, false},
        {"%p", false, false},    {"%", false, false},    {"100%", false, false}, {"a%s%", false, false},
        {"%5s", false, false},   {"%-s", false, false},  {"%ls", false, false},  {"%1$s", false, false},
        {"%S", false, false},    {"% s", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(is_usable_text(c.text), c.usable) << '"' << c.text << '"';
        // Unusable rows expect false here too: "%s %s" counts 2 and "a%s%" gives -1, and neither
        // equals 1.
        EXPECT_EQ(takes_argument(c.text), c.argument) << '"' << c.text << '"';
    }
}

std::string formatted(const char *text, const char *argument, size_t size = 1024) {
    // One byte more than format_text is told about; it must still hold 'x' afterwards.
    std::vector<char> out(size + 1, 'x');
    const size_t length = format_text(text, argument, out.data(), size);
    EXPECT_EQ(out[length], '\0');
    EXPECT_EQ(out[size], 'x') << "wrote past size";
    return std::string(out.data(), length);
}

TEST(MessageText, SubstitutesTheArgumentAndPercentSigns) {
    struct format_case {
        const char *text;
        const char *argument;
        const char *expected;
    };
    const std::vector<format_case> cases = {
        {"plain", nullptr, "plain"},
        {"plain", "unused", "plain"},
        {"Parameter \"%s\" has no rows left.", "ROW_ID", "Parameter \"ROW_ID\" has no rows left."},
        {"%s", "whole", "whole"},
        {"%s", "", ""},
        {"[%s]", nullptr, "[]"},
        {"50%% done", nullptr, "50% done"},
        {"%%s stays", "unused", "%s stays"},
        {"%%%s%%", "x", "%x%"},
        // The argument is text, never a format.
        {"got %s", "%s %d %n %%", "got %s %d %n %%"},
    };
    for (const auto &c : cases) EXPECT_EQ(formatted(c.text, c.argument), c.expected) << c.text;
}

TEST(MessageText, CutsToTheBufferAtEveryLength) {
    const char *text = "ab%%cd [%s] ef";
    const std::string full = "ab%cd [XYZ] ef";
    ASSERT_EQ(formatted(text, "XYZ"), full);
    // Size 1 leaves room for the terminator only; size 15 just fits the 14 characters. Size 9 cuts
    // inside the argument, giving "ab%cd [X".
    for (size_t size = 1; size <= full.size() + 1; ++size)
        EXPECT_EQ(formatted(text, "XYZ", size), full.substr(0, size - 1)) << "size " << size;
}

TEST(MessageText, LongTextsAndArgumentsAreCutAt1023Bytes) {
    const std::string long_text(3000, 't');
    const std::string long_argument(3000, 'a');
    EXPECT_EQ(formatted(long_text.c_str(), nullptr), long_text.substr(0, 1023));
    // The default size of 1024 leaves 1023 bytes for text: "name: " takes 6, the argument gets
    // 1017, and the '!' is dropped.
    EXPECT_EQ(formatted("name: %s!", long_argument.c_str()), "name: " + long_argument.substr(0, 1017));
}

TEST(MessageText, StrayPercentOfAnUnusableTextIsCopiedWithoutOverreading) {
    EXPECT_EQ(formatted("100%", nullptr), "100%");
    // The last '%' has no character after it, so the lookahead must stop at the text's end.
    EXPECT_EQ(formatted("%d%", nullptr), "%d%");
}

}  // namespace
