// The parser of message source against gencat, and the library's own catalog.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../src/result_code_list.h"
#include "catalog_file.h"
#include "message_source.h"
#include "message_text.h"
#include "msgcat.h"
#include "test_support.h"

namespace {

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CatalogSource, ParserAgreesWithGencat) {
    const auto parsed = msgcat::parse_catalog_source(read_file(std::string(MSGCAT_TEST_DATA_SOURCE) + "/syntax.msg"));
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().what;
    // Without this floor an empty parse would pass, as the loop below would compare nothing.
    ASSERT_GE(parsed.messages.size(), 10u);

    msgcat::catalog_file *catalog = msgcat::open_catalog(msgcat_test::built_catalog("syntax").c_str());
    ASSERT_NE(catalog, nullptr);
    std::set<std::pair<int, int>> parsed_keys;
    for (const auto &m : parsed.messages) {
        parsed_keys.insert({m.set, m.id});
        const char *compiled = msgcat::catalog_text(catalog, m.set, m.id);
        ASSERT_NE(compiled, nullptr) << m.set << '.' << m.id;
        EXPECT_EQ(std::string(compiled), m.text) << m.set << '.' << m.id;
    }
    // And gencat made nothing that the parser did not.
    for (int set = 1; set <= 6; ++set)
        for (int id = 1; id <= 20; ++id)
            if (!parsed_keys.count({set, id})) {
                // This direction covers only sets 1 to 6 and ids 1 to 20; if the source gains
                // messages beyond them, the bounds must grow too.
                EXPECT_EQ(msgcat::catalog_text(catalog, set, id), nullptr) << set << '.' << id;
            }
    msgcat::close_catalog(catalog);
}

TEST(ProductCatalog, HasAUsableTextForEveryResultCode) {
    const auto parsed = msgcat::parse_catalog_source(read_file(ROWPIPE_CATALOG_SOURCE));
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().what;
    std::set<int> ids;
    for (const auto &m : parsed.messages) {
        // The handler looks in set 1 alone, so a message in another set could not be found.
        EXPECT_EQ(m.set, 1) << m.id;
        ids.insert(m.id);
        // The handler passes over an unusable text as if it were absent.
        EXPECT_TRUE(msgcat::is_usable_text(m.text)) << m.id;
        // Strictly less, because the size includes the terminator.
        EXPECT_LT(m.text.size(), static_cast<size_t>(MSGCAT_TEXT_SIZE)) << m.id;
        // The library passes the exhausted parameter's name with every code; only
        // the out-of-rows text is about it.
        EXPECT_EQ(msgcat::takes_argument(m.text), m.id == 4005) << m.id;
    }
// Keeps only the value and a comma, so an entry with value 4005 expands to "4005," and the whole
// list becomes the set's initializer.
#define ROWPIPE_CODE_VALUE(name, value, text) value,
    const std::set<int> expected = {ROWPIPE_RESULT_CODES(ROWPIPE_CODE_VALUE)};
#undef ROWPIPE_CODE_VALUE
    // Equality fails both for a code without a message and for a message without a code.
    EXPECT_EQ(ids, expected);
}

TEST(ProductCatalog, CompiledCatalogGivesTheSourceTexts) {
    const auto parsed = msgcat::parse_catalog_source(read_file(ROWPIPE_CATALOG_SOURCE));
    ASSERT_FALSE(parsed.messages.empty());

    // Added as the library names it: backslashes before "dat" and "is_m".
    std::string path = ROWPIPE_CATALOG_BUILT;
    // Works back from the end: in "a/dat/is_m.cat" the first search finds the slash at 5, the
    // second starts at 4 and finds the one at 1.
    for (int i = 0, at = static_cast<int>(path.size()); i < 2; ++i) {
        at = static_cast<int>(path.rfind('/', at - 1));
        // When no slash is left, npos becomes -1 in the cast and stops the test before the index
        // is used.
        ASSERT_GE(at, 0);
        path[static_cast<size_t>(at)] = '\\';
    }
    ASSERT_EQ(MsgHandlerInitFunction(), MSGCAT_OK);
    ASSERT_EQ(AddResourceFile(path.c_str()), MSGCAT_OK) << path;
    for (const auto &m : parsed.messages) {
        char expected[MSGCAT_TEXT_SIZE];
        // The expected text is cut at the same size as the handler's, so the comparison holds for
        // long texts too.
        msgcat::format_text(m.text, "CUSTOMER_ID", expected, sizeof expected);
        const auto result = msgcat_test::format(m.id, "CUSTOMER_ID");
        EXPECT_EQ(result.code, MSGCAT_OK) << m.id;
        EXPECT_EQ(result.text.value_or("<no text>"), expected) << m.id;
    }
    const auto text_4005 = msgcat_test::format(4005, "CUSTOMER_ID").text.value_or("");
    // The loop would also pass if the source text had lost its argument, so the parameter's name
    // is looked for directly.
    EXPECT_NE(text_4005.find("\"CUSTOMER_ID\""), std::string::npos) << text_4005;
    EXPECT_EQ(msgcat_test::format(4012, "CUSTOMER_ID").code, MSGCAT_ERR_NO_MESSAGE);
    EXPECT_EQ(RemoveResourceFile(path.c_str()), MSGCAT_OK);
    EXPECT_EQ(MsgHandlerDestroyFunction(), MSGCAT_OK);
}

}  // namespace
