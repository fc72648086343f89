/*
 * Exercises the exported message handler from initialisation to destruction: adding and removing
 * catalogs, choosing a text and formatting it. The handler's state is one per process, so the
 * fixture makes it before each test and destroys it afterwards, which also closes whatever
 * catalogs a test leaves added. Texts come from small compiled catalogs, mainly "good", "newer"
 * and "bad", whose message numbers the cases rely on. The lifecycle test stands outside the
 * fixture because it needs the handler in its unmade state.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "msgcat.h"
#include "test_support.h"

namespace {

using msgcat_test::built_catalog;
using msgcat_test::format;
using msgcat_test::format_result;
using msgcat_test::format_with;

class MsgHandler : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MsgHandlerInitFunction(), MSGCAT_OK); }
    void TearDown() override { EXPECT_EQ(MsgHandlerDestroyFunction(), MSGCAT_OK); }
    static void expect_text(const format_result &result, const std::string &expected, const std::string &context) {
        EXPECT_EQ(result.code, MSGCAT_OK) << context;
        // The substitute text makes a missing result readable in the failure output.
        EXPECT_EQ(result.text.value_or("<no text>"), expected) << context;
    }
    // Checks the code and the text separately: a failed call must also leave the caller without a
    // text to free.
    static void expect_no_text(const format_result &result, const std::string &context) {
        EXPECT_EQ(result.code, MSGCAT_ERR_NO_MESSAGE) << context;
        EXPECT_FALSE(result.text.has_value()) << context;
    }
};

TEST_F(MsgHandler, FormatsWithAndWithoutTheArgument) {
    ASSERT_EQ(AddResourceFile(built_catalog("good").c_str()), MSGCAT_OK);
    struct case_ {
        int id;
        const char *argument;
        std::string expected;
    };
    // A null argument formats like an empty one. In the last case the percent signs belong to the
    // argument and must come out unchanged, which shows that the argument is copied and not read
    // as a format.
    const std::vector<case_> cases = {
        {1, "unused", "A plain text."},
        {1, nullptr, "A plain text."},
        {2, "ROW_ID", "Parameter \"ROW_ID\" is out of rows."},
        {2, "", "Parameter \"\" is out of rows."},
        {2, nullptr, "Parameter \"\" is out of rows."},
        {3, "file.dat", "Done: 100% of \"file.dat\"."},
        {4, "only the argument", "only the argument"},
        {5, "unused", "Literal %s and %% stay."},
        {2, "%s%n%d%%", "Parameter \"%s%n%d%%\" is out of rows."},
    };
    for (const auto &c : cases) expect_text(format(c.id, c.argument), c.expected, std::to_string(c.id));
}

TEST_F(MsgHandler, TextIsCutTo1024BytesWithTerminator) {
    ASSERT_EQ(AddResourceFile(built_catalog("good").c_str()), MSGCAT_OK);
    const std::string long_argument(5000, 'a');
    // Message 4 is nothing but its argument, so the result is the argument's first
    // MSGCAT_TEXT_SIZE - 1 bytes; the last byte goes to the terminator.
    expect_text(format(4, long_argument.c_str()), long_argument.substr(0, MSGCAT_TEXT_SIZE - 1), "whole text");
    const std::string quoted = format(2, long_argument.c_str()).text.value_or("");
    // The 11 bytes before the argument count towards the limit, leaving room for MSGCAT_TEXT_SIZE
    // - 12 bytes of it; the closing quote and the words after it are cut off.
    EXPECT_EQ(quoted.size(), MSGCAT_TEXT_SIZE - 1u);
    EXPECT_EQ(quoted.substr(0, 11), "Parameter \"");
}

TEST_F(MsgHandler, UnknownIdsHaveNoText) {
    ASSERT_EQ(AddResourceFile(built_catalog("good").c_str()), MSGCAT_OK);
    // The handler does not check the range of an id, so even the extreme values reach the catalog
    // lookup and must simply find nothing.
    for (int id : {0, -1, 8, 999, 4012, INT_MAX, INT_MIN}) expect_no_text(format(id, "x"), std::to_string(id));
}

TEST_F(MsgHandler, BadTextsAreNeverUsed) {
    ASSERT_EQ(AddResourceFile(built_catalog("bad").c_str()), MSGCAT_OK);
    for (int id = 1; id <= 9; ++id) expect_no_text(format(id, "ARG"), "bad message " + std::to_string(id));
    // Messages 10 and 11 show that the catalog was opened and is being searched, so the failures
    // above are not due to a missing catalog.
    expect_text(format(10, "ARG"), "A usable text with \"ARG\".", "10");
    expect_text(format(11, "ARG"), "Literally %s, no argument.", "11");
}

TEST_F(MsgHandler, NewestCatalogFirstAndBadTextsFallThrough) {
    ASSERT_EQ(AddResourceFile(built_catalog("good").c_str()), MSGCAT_OK);
    ASSERT_EQ(AddResourceFile(built_catalog("newer").c_str()), MSGCAT_OK);
    expect_text(format(1, nullptr), "Newer plain text.", "in both");
    // The search runs per message: a newer catalog without this id does not hide the older one's
    // text.
    expect_text(format(2, "P"), "Parameter \"P\" is out of rows.", "only in the older");
    expect_text(format(7, nullptr), "Only in the newer catalog.", "only in the newer");
    // The newer catalog has this id with an unusable text, which counts as absent, so the search
    // goes on to the older one.
    expect_text(format(6, nullptr), "Older catalog text.", "unusable in the newer");

    ASSERT_EQ(RemoveResourceFile(built_catalog("newer").c_str()), MSGCAT_OK);
    // Removal uncovers the older text again, as nothing of the newer catalog is merged or kept.
    expect_text(format(1, nullptr), "A plain text.", "after removing the newer");
    expect_no_text(format(7, nullptr), "after removing the newer");
}

TEST_F(MsgHandler, AddAndRemovePairUp) {
    const std::string good = built_catalog("good");
    // The handler turns each path into its native form before comparing, so both spellings name
    // the same entry.
    std::string backslashed = good;
    for (char &c : backslashed)
        if (c == '/') c = '\\';

    // One entry, however often and in whichever separators it is added.
    EXPECT_EQ(AddResourceFile(good.c_str()), MSGCAT_OK);
    // Adding a present path answers OK without opening the file again, and no count of adds is
    // kept.
    EXPECT_EQ(AddResourceFile(good.c_str()), MSGCAT_OK);
    EXPECT_EQ(AddResourceFile(backslashed.c_str()), MSGCAT_OK);
    expect_text(format(1, nullptr), "A plain text.", "added");
    EXPECT_EQ(RemoveResourceFile(backslashed.c_str()), MSGCAT_OK);
    expect_no_text(format(1, nullptr), "removed");
    // Three adds made one entry and one removal took it, so a second removal finds nothing.
    EXPECT_EQ(RemoveResourceFile(good.c_str()), MSGCAT_ERR_NOT_ADDED);

    // Added again after removal, it serves again.
    EXPECT_EQ(AddResourceFile(good.c_str()), MSGCAT_OK);
    expect_text(format(1, nullptr), "A plain text.", "added again");
    EXPECT_EQ(RemoveResourceFile(good.c_str()), MSGCAT_OK);
}

TEST_F(MsgHandler, RemoveOfAPathNeverAdded) {
    ASSERT_EQ(AddResourceFile(built_catalog("good").c_str()), MSGCAT_OK);
    // A catalog that exists but was not added gets the same answer as a path that names nothing.
    for (const std::string &path : {built_catalog("newer"), std::string("never/added"), std::string("")})
        EXPECT_EQ(RemoveResourceFile(path.c_str()), MSGCAT_ERR_NOT_ADDED) << path;
    EXPECT_EQ(RemoveResourceFile(nullptr), MSGCAT_ERR_ARGUMENT);
    expect_text(format(1, nullptr), "A plain text.", "the added catalog stays");
}

TEST_F(MsgHandler, AddRefusesWhatIsNoCatalog) {
    const std::vector<std::string> paths = {
        built_catalog("missing"),
#if !defined(_WIN32)                                         // Windows reads the message source itself as its catalog.
        std::string(MSGCAT_TEST_DATA_SOURCE) + "/good.msg",  // source text, not compiled
#endif
        MSGCAT_TEST_DATA_BUILT,  // a directory
        "",
    };
    // Each of these is refused at opening, before an entry is made.
    for (const auto &path : paths) EXPECT_EQ(AddResourceFile(path.c_str()), MSGCAT_ERR_OPEN) << path;
    EXPECT_EQ(AddResourceFile(nullptr), MSGCAT_ERR_ARGUMENT);
    // The answer is "no message" and not "not ready": failed adds leave the handler usable and
    // empty.
    expect_no_text(format(1, nullptr), "nothing added");
}

TEST_F(MsgHandler, ANameWithoutDirectoryIsAFileOfTheWorkingDirectory) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(MSGCAT_TEST_DATA_BUILT), 0);
    // The results are only stored here and checked after the directory is restored, so a failing
    // check cannot leave later tests in the wrong directory.
    const int added = AddResourceFile("good.cat");
    // Formatted before changing back, while the relative name still leads to the file.
    const format_result result = format(1, nullptr);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(added, MSGCAT_OK);
    expect_text(result, "A plain text.", "relative name");
}

TEST_F(MsgHandler, LeadingValuesMustBeTheSupportedOnes) {
    ASSERT_EQ(AddResourceFile(built_catalog("good").c_str()), MSGCAT_OK);
    struct leading {
        int module;
        int language;
        unsigned int flags;
        int expected;
    };
    // Both required flags must be set, so each alone fails, while an additional bit such as
    // 0x00000400 is ignored.
    const std::vector<leading> cases = {
        {0, -1, MSGCAT_FORMAT_FLAGS, MSGCAT_OK},
        {0, -1, MSGCAT_FORMAT_FLAGS | 0x00000400u, MSGCAT_OK},
        {1, -1, MSGCAT_FORMAT_FLAGS, MSGCAT_ERR_ARGUMENT},
        {0, 0, MSGCAT_FORMAT_FLAGS, MSGCAT_ERR_ARGUMENT},
        {0, 1033, MSGCAT_FORMAT_FLAGS, MSGCAT_ERR_ARGUMENT},
        {0, -1, MSGCAT_FLAG_VA_LIST, MSGCAT_ERR_ARGUMENT},
        {0, -1, MSGCAT_FLAG_ALLOCATE, MSGCAT_ERR_ARGUMENT},
        {0, -1, 0u, MSGCAT_ERR_ARGUMENT},
    };
    for (const auto &c : cases) {
        // Message 1 takes no argument, so the "x" passed along is not read.
        const format_result result = format_with(c.module, c.language, c.flags, 1, "x");
        EXPECT_EQ(result.code, c.expected) << c.module << ' ' << c.language << ' ' << std::hex << c.flags;
        // A text comes back exactly when the code is OK.
        EXPECT_EQ(result.text.has_value(), c.expected == MSGCAT_OK);
    }

    // An empty list is enough, because the null text pointer is refused before any argument is
    // read.
    va_list none{};
    EXPECT_EQ(FormatGenericMessage(0, -1, MSGCAT_FORMAT_FLAGS, 1, none, nullptr), MSGCAT_ERR_ARGUMENT);
    FreeGenericMessage(nullptr);
}

TEST(MsgHandlerLifecycle, NotReadyBeforeInitAndAfterDestroy) {
    // The second round starts from a destroyed handler and must behave like the first, which
    // starts from one never made.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(AddResourceFile(built_catalog("good").c_str()), MSGCAT_ERR_NOT_READY);
        // Unlike the other calls, removal does not answer "not ready": without a handler no
        // catalog can have been added.
        EXPECT_EQ(RemoveResourceFile(built_catalog("good").c_str()), MSGCAT_ERR_NOT_ADDED);
        const format_result result = format(1, nullptr);
        EXPECT_EQ(result.code, MSGCAT_ERR_NOT_READY);
        EXPECT_FALSE(result.text.has_value());

        // Ready twice over keeps what was added; destroy lets everything go.
        ASSERT_EQ(MsgHandlerInitFunction(), MSGCAT_OK);
        ASSERT_EQ(AddResourceFile(built_catalog("good").c_str()), MSGCAT_OK);
        ASSERT_EQ(MsgHandlerInitFunction(), MSGCAT_OK);
        EXPECT_EQ(format(1, nullptr).code, MSGCAT_OK);
        EXPECT_EQ(MsgHandlerDestroyFunction(), MSGCAT_OK);
        // Destroying twice is allowed; the second call finds no state and answers OK.
        EXPECT_EQ(MsgHandlerDestroyFunction(), MSGCAT_OK);
    }
    ASSERT_EQ(MsgHandlerInitFunction(), MSGCAT_OK);
    // Destroy closed the catalog added in the rounds above, so the new handler must not find its
    // message 1.
    EXPECT_EQ(format(1, nullptr).code, MSGCAT_ERR_NO_MESSAGE) << "a new handler starts without catalogs";
    EXPECT_EQ(MsgHandlerDestroyFunction(), MSGCAT_OK);
}

}  // namespace
