/*
 * Tests the number reader and the header judgement on small CSV texts, without files or a service.
 * The second test splits each text into records, passes the first one and the rest to
 * header_suspicion, and checks both whether a reason comes back and which of the two mistakes it
 * names.
 */
#include "header_check.h"

#include <gtest/gtest.h>

#include <sstream>

namespace rowpipe_examine {
namespace {

// Records of a small CSV text without quotes: one per line, fields split at commas.
std::vector<std::vector<std::string>> records(const std::string &text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
        // getline yields no field after a final comma, so the empty one is added here. Without it
        // "user," would be the single name user over numbers, and the case expecting silence for
        // an empty field would warn.
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        out.push_back(fields);
    }
    return out;
}

TEST(IsNumber, DecimalNumbersOnly) {
    // Leading zeros are accepted, so 007 is a number, and zip codes such as 01234 form a column of
    // numbers in the test below.
    for (const char *yes : {"0", "42", "-7", "+3", "3.25", ".5", "5.", "1e3", "2.5E-4", " 12 ", "007"})
        EXPECT_TRUE(is_number(yes)) << yes;
    // A comma is not a decimal point, and dates, phone numbers and hexadecimal stop at their first
    // foreign character.
    for (const char *no :
         {"", " ", "-", ".", "1.2.3", "1e", "0x10", "12a", "ACC001", "08/27", "2024-01-05", "+49 30 1234", "1,5"})
        EXPECT_FALSE(is_number(no)) << no;
}

TEST(HeaderSuspicion, WarnsOnlyWhereTheFirstRecordContradictsHeader) {
    struct Case {
        const char *what;
        bool header;  // the parameter's Header
        const char *file;
        bool warns;
    };
    // Silent cases matter as much as warnings, since a false alarm would hit ordinary files. "Too
    // few rows" leaves one record after the first where two are needed; in the code column, x1
    // among the numbers disqualifies it. In the card case the expiry dates are text, so the card
    // column alone decides.
    const Case cases[] = {
        // Files whose first record is what Header says: silent.
        {"the Locust example's accounts", true, "account_id,password\nACC00001,pw-5c8cc1ab\nACC00002,pw-7b00c7f4\n",
         false},
        {"the Locust example's cards", true, "card_number,expiry\n4412029135396121,08/27\n4092223605166419,07/31\n",
         false},
        {"the money-transfer branches", true, "branch_code,city\nB01,Berlin\nB02,Hamburg\nB03,Munich\n", false},
        {"people with ages", true, "id,name,email,age\n1,Ann,ann@example.org,34\n2,Bob,bob@example.org,45\n", false},
        {"zip codes with leading zeros", true, "zip,town\n01234,Aue\n02345,Zittau\n", false},
        {"a header of years beside an id", true, "id,2019,2020\n1,5,6\n2,7,8\n", false},
        {"rows of numbers without a header", false, "1,ann\n2,bob\n3,carl\n", false},
        {"rows of text only, no header", false, "ann,berlin\nbob,paris\ncarl,rome\n", false},
        {"text only, with a header: cannot tell", true, "name,city\nann,berlin\nbob,paris\n", false},
        {"an empty field in the first record", false, "user,\n1,2\n3,4\n", false},
        {"a first record with a repeated name", false, "value,value\n1,2\n3,4\n", false},
        {"too few rows to tell", false, "user_id\n17\n", false},
        {"a column of numbers and text is no column of numbers", false, "code\nx1\n2\n3\n", false},
        // Files whose first record contradicts Header: a warning.
        {"Header=no over a header", false, "user_id,name\n1,ann\n2,bob\n", true},
        {"Header=no over one named column", false, "user_id\n17\n18\n19\n", true},
        {"Header=yes over rows of numbers", true, "1,ann\n2,bob\n3,carl\n", true},
        {"Header=yes over card numbers", true,
         "4412029135396121,08/27\n4092223605166419,07/31\n4111111111111111,01/30\n", true},
        {"Header=yes over decimals", true, "10.5,3\n11.25,4\n12,5\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> all = records(c.file);
        ASSERT_FALSE(all.empty());
        // Needs a non-empty list, which the assertion above ensures: begin() + 1 is invalid on an
        // empty one.
        std::vector<std::vector<std::string>> after(all.begin() + 1, all.end());
        std::optional<std::string> why = header_suspicion(c.header, all.front(), after);
        EXPECT_EQ(why.has_value(), c.warns) << why.value_or("");
        if (why) {
            // The wording is part of the check: a reason for the opposite Header value would
            // otherwise pass.
            EXPECT_NE(why->find(c.header ? "looks like a row" : "looks like a header"), std::string::npos) << *why;
        }
    }
}

}  // namespace
}  // namespace rowpipe_examine
