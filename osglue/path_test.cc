/*
 * Tests os_get_dir_name and os_native_path from tables of paths and expected texts. The directory
 * table runs twice, once for results and once for buffer sizes, where buffers prefilled with 'x'
 * reveal missing terminators and writes past size. Null arguments, size 0 and work within a single
 * buffer are checked apart from the tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "osglue.h"
#include "platform.h"

namespace {

// In the NativePath test, dir holds the whole converted path, not a directory.
struct dir_case {
    const char *path;
    const char *dir;
};

// Each case is run as written and with every '/' and '\' swapped, so both
// separators are covered alike.
const std::vector<dir_case> dir_cases = {
    {"a/b/c", "a/b"},
    {"/usr/lib/librowpipe.so", "/usr/lib"},
    {"a/b\\c", "a/b"},
    {"a/b/", "a/b"},
    {"a//b", "a"},
    {"a///", "a"},
    {"x/", "x"},
    {"./x", "."},
    {"../x", ".."},
    {"a", "."},
    {"", "."},
    {"/a", "/"},
    {"/", "/"},
    {"//", "/"},
    {"//a", "/"},
    {"/a/", "/a"},
    {"\\\\server\\share", "\\\\server"},
    {"C:\\scripts\\demo.usr", "C:\\scripts"},
    {"C:\\demo.usr", "C:"},
};

std::string swap_separators(std::string text) {
    // Both directions happen in one pass; two replacements in a row would turn all separators into
    // the same one. "a/b\c" becomes "a\b/c".
    for (char &c : text) c = c == '/' ? '\\' : c == '\\' ? '/' : c;
    return text;
}

TEST(DirName, TableOnBothSeparators) {
    for (const auto &c : dir_cases) {
        for (const std::string &path : {std::string(c.path), swap_separators(c.path)}) {
            // A swapped path expects a swapped directory: "/a" gives "/", so "\a" must give "\".
            // Paths without separators, such as "a", are the same after swapping and keep their
            // expected text.
            const std::string expected = path == c.path ? c.dir : swap_separators(c.dir);
            char out[64];
            std::memset(out, 'x', sizeof out);
            EXPECT_EQ(os_get_dir_name(path.c_str(), out, sizeof out), out) << path;
            EXPECT_EQ(std::string(out), expected) << path;
        }
    }
}

TEST(DirName, ParentOfAModuleDirectory) {
    // How the library finds its catalog: the parent of its own directory.
    char parent[64];
    ASSERT_NE(os_get_dir_name("/opt/rowpipe/lib", parent, sizeof parent), nullptr);
    EXPECT_STREQ(parent, "/opt/rowpipe");
}

TEST(DirName, ResultMustFitWithItsTerminator) {
    for (const auto &c : dir_cases) {
        // For "a/b" this is 4. The buffer gets one byte more, so a write just past the permitted
        // size lands in memory the test can inspect.
        const size_t needed = std::strlen(c.dir) + 1;
        std::vector<char> out(needed + 1, 'x');
        EXPECT_EQ(os_get_dir_name(c.path, out.data(), needed), out.data()) << c.path;
        EXPECT_STREQ(out.data(), c.dir);

        std::fill(out.begin(), out.end(), 'x');
        EXPECT_EQ(os_get_dir_name(c.path, out.data(), needed - 1), nullptr) << c.path;
        if (needed - 1 >= 1) {
            EXPECT_EQ(out[0], '\0') << c.path;
        }
        // With size needed - 1, this is the first byte the call may not touch.
        EXPECT_EQ(out[needed - 1], 'x') << c.path << ": wrote past size";

        // The documented size that always suffices.
        std::vector<char> roomy(std::strlen(c.path) + 2);
        // Two bytes beyond the path's length are needed for the empty path: its directory "." is
        // longer than the path and takes 2 bytes with the terminator.
        EXPECT_NE(os_get_dir_name(c.path, roomy.data(), roomy.size()), nullptr) << c.path;
    }
}

TEST(DirName, WorksInPlaceAndRefusesNull) {
    char text[] = "dir/sub/file";
    // The directory is a view into the same buffer that receives it, so this relies on a copy that
    // allows overlap.
    EXPECT_EQ(os_get_dir_name(text, text, sizeof text), text);
    EXPECT_STREQ(text, "dir/sub");

    char out[8] = "keep";
    EXPECT_EQ(os_get_dir_name(nullptr, out, sizeof out), nullptr);
    // A null path is refused before out is touched, unlike a result that does not fit, which
    // empties it.
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(os_get_dir_name("a/b", nullptr, 8), nullptr);
    EXPECT_EQ(os_get_dir_name("a/b", out, 0), nullptr);
    EXPECT_STREQ(out, "keep") << "size 0 writes nothing";
}

// Written for POSIX; on Windows every '/' of the expected text is '\\'.
std::string native_form(std::string text) {
    for (char &c : text)
        if (c == '/') c = osglue::native_separator;
    return text;
}

TEST(NativePath, SeparatorsBecomeThePlatformsOwn) {
    const std::vector<dir_case> cases = {
        {"a\\b\\c", "a/b/c"}, {"a/b\\c", "a/b/c"}, {"\\dat\\is_m", "/dat/is_m"}, {"plain", "plain"}, {"", ""}};
    for (const auto &c : cases) {
        const size_t needed = std::strlen(c.dir) + 1;
        std::vector<char> out(needed + 1, 'x');
        EXPECT_EQ(os_native_path(c.path, out.data(), needed), out.data()) << c.path;
        EXPECT_EQ(std::string(out.data()), native_form(c.dir));
        // The empty text needs just its terminator, so no smaller buffer other than size 0 is left
        // to try.
        if (needed > 1) {
            EXPECT_EQ(os_native_path(c.path, out.data(), needed - 1), nullptr) << c.path;
        }
    }
    char in_place[] = "x\\y\\z";
    EXPECT_EQ(std::string(os_native_path(in_place, in_place, sizeof in_place)), native_form("x/y/z"));
    char out[4];
    EXPECT_EQ(os_native_path(nullptr, out, sizeof out), nullptr);
    EXPECT_EQ(os_native_path("a", nullptr, 4), nullptr);
}

}  // namespace
