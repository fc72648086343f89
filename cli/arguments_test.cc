#include "arguments.h"

#include <gtest/gtest.h>

#include "report.h"

namespace rowpipe_cli {
namespace {

using rowpipe_examine::redact_store_address;

TEST(ParseDecimal, TakesDecimalDigitsOnly) {
    struct Case {
        const char *text;
        std::optional<int> value;
        const char *why;
    };
    const Case cases[] = {
        {"16", 16, ""},
        {"-7", -7, ""},
        {"0", 0, ""},
        {"2147483647", 2147483647, ""},
        {"-2147483648", -2147483647 - 1, ""},
        // What other readers take as numbers is refused here.
        {"0x10", std::nullopt, "not a number"},
        {"0b11", std::nullopt, "not a number"},
        {"1e3", std::nullopt, "not a number"},
        {"3x", std::nullopt, "not a number"},
        {"+5", std::nullopt, "not a number"},
        {" 5", std::nullopt, "not a number"},
        {"", std::nullopt, "not a number"},
        {"-", std::nullopt, "not a number"},
        {"2147483648", std::nullopt, "out of range"},
        {"99999999999", std::nullopt, "out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_EQ(parse_decimal(c.text, why), c.value);
        EXPECT_EQ(why, c.why);
    }
}

TEST(CheckCount, SaysWhetherItIsANumberOrOutOfRange) {
    EXPECT_EQ(check_count("12", 1), "");
    EXPECT_NE(check_count("3x", 1).find("3x is not a number"), std::string::npos);
    EXPECT_NE(check_count("0x10", 1).find("not a number"), std::string::npos);
    EXPECT_NE(check_count("0", 1).find("0 is out of range"), std::string::npos);
    EXPECT_NE(check_count("-1", 1).find("out of range"), std::string::npos);
}

TEST(RedactStoreAddress, ShowsNoPassword) {
    struct Case {
        const char *address;
        const char *shown;
    };
    const Case cases[] = {
        {"redis://user@host:6379/0?namespace=run42", "redis://user@host:6379/0?namespace=run42"},
        {"redis://user:secret@host:6379/0?namespace=run42", "redis://user:***@host:6379/0?namespace=run42"},
        {"redis://:secret@host/0", "redis://:***@host/0"},
        {"redis://u:p@ss@host/0", "redis://u:***@host/0"},
        {"redis://host:6379/0?namespace=a&password=secret&timeout_ms=5",
         "redis://host:6379/0?namespace=a&password=***&timeout_ms=5"},
        {"redis://host:6379", "redis://host:6379"},
    };
    for (const Case &c : cases) EXPECT_EQ(redact_store_address(c.address), c.shown) << c.address;
}

}  // namespace
}  // namespace rowpipe_cli
