/*
 * Checks how tsvc_get_usr_param reads one key of a settings file into a buffer of the caller. The
 * result is the number of value bytes written, without the terminator, and 0 when the default is
 * written instead. Most tests write a file, make the call and compare both the result and the
 * buffer. Where the limits of the buffer matter, it is filled with a marker byte first, so that a
 * stray write shows.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "scriptsvc.h"
#include "temp_dir.h"

namespace scriptsvc {
namespace {

using test_support::TempDir;

// None of the texts used here contains this byte, so finding it after a call means that the place
// was not written.
constexpr char kCanary = '\x7f';

struct ReadCase {
    const char *what;
    const char *section;
    const char *key;
    const char *default_value;
    // The size told to the service, which is smaller than the real buffer so that writes beyond it
    // can be seen.
    int size;
    int expected_result;
    std::string expected_out;
};

TEST(GetUsrParam, WritesValueOrDefaultWithinSize) {
    TempDir dir;
    const std::string path = dir.write("settings_config.ini",
                                       "[General]\n"
                                       "Name=abcdef\n"
                                       "Empty=\n"
                                       "Quoted=\"\"\n");
    // One byte of size always goes to the terminator: abcdef with size 6 gives abcde and 5. Size 1
    // gives an empty text and 0, not the default, because the value was found. A cut default still
    // returns 0, so dflt with size 3 gives df and 0. An empty value, quoted or not, counts as
    // absent.
    const ReadCase cases[] = {
        {"value fits", "General", "Name", "dflt", 64, 6, "abcdef"},
        {"value exactly fits", "General", "Name", "dflt", 7, 6, "abcdef"},
        {"value cut to size-1", "General", "Name", "dflt", 6, 5, "abcde"},
        {"value cut to one byte", "General", "Name", "dflt", 2, 1, "a"},
        {"size 1 leaves only the terminator", "General", "Name", "dflt", 1, 0, ""},
        {"absent key gives the default", "General", "Other", "dflt", 64, 0, "dflt"},
        {"absent section gives the default", "Nowhere", "Name", "dflt", 64, 0, "dflt"},
        {"default cut to size-1", "General", "Other", "dflt", 3, 0, "df"},
        {"NULL default reads as empty", "General", "Other", nullptr, 64, 0, ""},
        {"empty value gives the default", "General", "Empty", "dflt", 64, 0, "dflt"},
        {"empty quoted value gives the default", "General", "Quoted", "dflt", 64, 0, "dflt"},
        {"empty section name", "", "Name", "dflt", 64, 0, "dflt"},
        {"empty key", "General", "", "dflt", 64, 0, "dflt"},
        {"NULL section", nullptr, "Name", "dflt", 64, 0, "dflt"},
        {"NULL key", "General", nullptr, "dflt", 64, 0, "dflt"},
    };
    for (const ReadCase &c : cases) {
        char out[80];
        std::memset(out, kCanary, sizeof out);
        EXPECT_EQ(tsvc_get_usr_param(path.c_str(), c.section, c.key, c.default_value, out, c.size), c.expected_result)
            << c.what;
        // Building the string reads up to the first zero byte, so a terminator in the wrong place
        // fails here too.
        EXPECT_EQ(std::string(out), c.expected_out) << c.what;
        // Even for the largest size, 64, this leaves 16 marker bytes to check.
        for (int i = c.size; i < static_cast<int>(sizeof out); ++i)
            ASSERT_EQ(out[i], kCanary) << c.what << ": written past size at " << i;
    }
}

TEST(GetUsrParam, UnreadablePathsGiveTheDefault) {
    TempDir dir;
    dir.write("sub/settings_config.ini", "[s]\nk=v\n");
    const std::string paths[] = {
        dir.file("missing_config.ini"),
        dir.file("sub"),  // a directory
        "",
    };
    for (const std::string &path : paths) {
        char out[16];
        EXPECT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", "d", out, sizeof out), 0) << path;
        EXPECT_STREQ(out, "d") << path;
    }
    char out[16];
    // The null path is tried apart from the loop because a std::string cannot be made from a null
    // pointer.
    EXPECT_EQ(tsvc_get_usr_param(nullptr, "s", "k", "d", out, sizeof out), 0);
    EXPECT_STREQ(out, "d");
}

TEST(GetUsrParam, NullOutputOrSizeBelowOneWritesNothing) {
    TempDir dir;
    const std::string path = dir.write("settings_config.ini", "[s]\nk=v\n");
    EXPECT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", "d", nullptr, 16), 0);
    // With no room even for a terminator, the default must not be written either. Negative sizes
    // matter because they would turn into huge lengths if converted to an unsigned type.
    for (int size : {0, -1, -100}) {
        char out[4] = {kCanary, kCanary, kCanary, kCanary};
        EXPECT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", "d", out, size), 0) << size;
        for (char c : out) EXPECT_EQ(c, kCanary) << size;
    }
}

TEST(GetUsrParam, OpensBackslashPaths) {
    TempDir dir;
    dir.write("sub/settings_config.ini", "[s]\nk=found\n");
    const std::string path = dir.path() + "\\sub\\settings_config.ini";
    char out[16];
    // The default is empty, so 5, the length of found, can only come from the file.
    EXPECT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", "", out, sizeof out), 5);
    EXPECT_STREQ(out, "found");
}

TEST(GetUsrParam, DefaultMayShareTheOutputBuffer) {
    TempDir dir;
    const std::string path = dir.write("settings_config.ini", "[s]\n");
    char out[16] = "fallback";
    // The key is absent, so the default is copied onto the very buffer it is read from. Size 5
    // leaves four bytes and the terminator, and clearing the output before reading the default
    // would lose the text.
    EXPECT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", out, out, 5), 0);
    EXPECT_STREQ(out, "fall");
}

TEST(GetUsrParam, WorksWithAndWithoutTheServiceStarted) {
    TempDir dir;
    const std::string path = dir.write("settings_config.ini", "[s]\nk=v\n");
    char out[8];
    // Closed, started and closed again are tried in turn: reading a setting must give the same 1
    // in each state, so callers need no tsvc_init first.
    tsvc_close();
    EXPECT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", "", out, sizeof out), 1);
    ASSERT_EQ(tsvc_init(0), 0);
    EXPECT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", "", out, sizeof out), 1);
    EXPECT_EQ(tsvc_close(), 0);
    EXPECT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", "", out, sizeof out), 1);
    EXPECT_STREQ(out, "v");
}

}  // namespace
}  // namespace scriptsvc
