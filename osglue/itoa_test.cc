/*
 * Checks os_itoa first against fixed texts, then by reading its output back with strtoll in each
 * radix from 2 to 36, and last at the limits of buffer and radix. Most buffers have 34 bytes, the
 * room for the longest result of a 32-bit int: a sign, 32 binary digits and the terminator.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "osglue.h"

namespace {

TEST(Itoa, KnownValues) {
    struct itoa_case {
        int value;
        int radix;
        std::string text;
    };
    const std::vector<itoa_case> cases = {
        {0, 10, "0"},
        {7, 10, "7"},
        {-7, 10, "-7"},
        {2048, 10, "2048"},
        {INT_MAX, 10, "2147483647"},
        {INT_MIN, 10, "-2147483648"},
        {INT_MAX, 16, "7fffffff"},
        {INT_MIN, 16, "-80000000"},
        {-255, 16, "-ff"},
        {5, 2, "101"},
        {INT_MAX, 2, std::string(31, '1')},
        {INT_MIN, 2, "-1" + std::string(31, '0')},
        {35, 36, "z"},
        {36, 36, "10"},
        {INT_MIN, 36, "-zik0zk"},
    };
    for (const auto &c : cases) {
        char out[34];
        EXPECT_EQ(os_itoa(c.value, out, c.radix), out);
        // One side is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(out, c.text) << c.value << " in radix " << c.radix;
    }
}

TEST(Itoa, RoundTripsInEveryRadix) {
    std::vector<int> values = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1};
    for (int v = -1000; v <= 1000; ++v) values.push_back(v);
    // The shift stops at 30 because 1 << 31 does not fit in an int. Powers of two and their
    // neighbours below are where the number of binary digits changes: 7 is "111", 8 is "1000".
    for (int shift = 0; shift < 31; ++shift) {
        values.push_back(1 << shift);
        values.push_back(-(1 << shift));
        values.push_back((1 << shift) - 1);
    }
    for (int radix = 2; radix <= 36; ++radix) {
        for (int value : values) {
            char out[34];
            ASSERT_EQ(os_itoa(value, out, radix), out);
            char *end = nullptr;
            // strtoll reads into a wider type, so INT_MIN comes back without clamping. That end
            // reaches the terminator shows the whole text was digits of this radix.
            EXPECT_EQ(std::strtoll(out, &end, radix), static_cast<long long>(value)) << out << " radix " << radix;
            EXPECT_EQ(*end, '\0') << out;
            EXPECT_TRUE(out[0] != '0' || out[1] == '\0') << "no padding: " << out;
        }
    }
}

TEST(Itoa, LongestTextFits34Bytes) {
    char out[40];
    std::memset(out, 'x', sizeof out);
    os_itoa(INT_MIN, out, 2);
    // INT_MIN in radix 2 is '-', one '1' and 31 zeros, 33 characters. The terminator goes to index
    // 33, so the bytes from 34 on must keep their 'x'.
    EXPECT_EQ(std::strlen(out), 33u);
    for (size_t i = 34; i < sizeof out; ++i) EXPECT_EQ(out[i], 'x') << "byte " << i;
}

TEST(Itoa, RadixOutOfRangeGivesEmptyText) {
    for (int radix : {-10, 0, 1, 37, 100}) {
        char out[34] = "unchanged";
        // A bad radix still returns out, now empty; NULL is the answer only when out itself is
        // NULL.
        EXPECT_EQ(os_itoa(42, out, radix), out);
        EXPECT_STREQ(out, "") << radix;
    }
    EXPECT_EQ(os_itoa(42, nullptr, 10), nullptr);
}

}  // namespace
