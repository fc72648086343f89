/*
 * Checks the edit distance on pairs with known results, then the limit that decides whether a key
 * is close enough to be suggested. Both tests run through tables, and each failure message names
 * the keys involved.
 */
#include "unknown_keys.h"

#include <gtest/gtest.h>

#include <array>

namespace rowpipe_examine {
namespace {

TEST(KeyDistance, CountsEachEditOnceAndIgnoresCase) {
    struct Case {
        const char *a, *b;
        std::size_t distance;
    };
    const Case cases[] = {
        {"GenerateNewVal", "GenerateNewVal", 0},
        {"generatenewval", "GenerateNewVal", 0},
        {"GeneratNewVal", "GenerateNewVal", 1},
        {"GenerateNewVall", "GenerateNewVal", 1},
        {"GenreateNewVal", "GenerateNewVal", 1},  // two neighbours swapped
        {"GenerateNewVar", "GenerateNewVal", 1},
        {"", "Type", 4},
        {"Tpye", "Type", 1},
        {"RowCount", "RowsPerVuser", 8},
    };
    for (const Case &c : cases) {
        // Each pair is tried both ways round, as the distance must not depend on which key is the
        // typed one.
        EXPECT_EQ(key_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(key_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(NearestKey, SuggestsOnlyAKeyNearEnoughToBeATypo) {
    // The limits differ with length: 2 edits for "Type" and "DataFile", 3 for the two 14-character
    // keys and 5 for "RunLogicRandomPaceMax".
    constexpr std::array<std::string_view, 5> known = {"Type", "DataFile", "GenerateNewVal", "RowsInInstance",
                                                       "RunLogicRandomPaceMax"};
    struct Case {
        const char *key;
        const char *nearest;  // nullptr: none
    };
    // "Title" is 3 edits from "Type", one more than it allows, so even a short key with the same
    // first and last letters gets no suggestion.
    const Case cases[] = {
        {"GeneratNewVal", "GenerateNewVal"},
        {"DataFiel", "DataFile"},
        {"Typ", "Type"},
        {"RowsInInstanse", "RowsInInstance"},
        {"RunLogicRndomPaceMx", "RunLogicRandomPaceMax"},  // 2 edits
        {"Title", nullptr},
        {"Comment", nullptr},
        {"Data", nullptr},  // 4 edits from DataFile, which allows 2
    };
    for (const Case &c : cases) {
        std::optional<std::string_view> found = nearest_key(c.key, known);
        if (c.nearest == nullptr)
            EXPECT_FALSE(found.has_value()) << c.key << " -> " << found.value_or("");
        else
            EXPECT_EQ(found.value_or("(none)"), c.nearest) << c.key;
    }
}

}  // namespace
}  // namespace rowpipe_examine
