// The block rule twice: the library's take_block and the store's function
// library, run through one table of cases.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cursor_library.h"
#include "row_cursors.h"
#include "is_pipe.h"
#include "redis_server.h"
#include "scenario.h"
#include "store_packing.h"
#include "temp_dir.h"

namespace {

// One row of the table: n is the cursor's next row before the request, first the cursor's first
// row, rows its row count (-1 when not known), b the block asked for. With {21, 1, 25, 10, true}
// the last row is 1 + 25 - 1 = 25, so the answer is start 21 and block 5.
struct Case {
    int n, first, rows, b;
    bool limit;
    int code, start, block;  // the answer; start and block only for a block handed out
};

// Folds a clipped block into success, since the caller gets rows either way; the library test
// checks the clip separately.
int code_of(rowpipe::BlockOutcome outcome) {
    switch (outcome) {
        case rowpipe::BlockOutcome::kTaken:
        case rowpipe::BlockOutcome::kClipped:
            return IS_PIPE_OK;
        case rowpipe::BlockOutcome::kOutOfRows:
            return IS_PIPE_OUT_OF_ROWS;
        case rowpipe::BlockOutcome::kNegativeBlock:
            return IS_PIPE_BAD_ARGUMENT;
    }
    return -1;
}

// The next row must itself fit in an int, so the last row handed out is at most kMax - 1: from
// 2147483600 a block of 47 leaves the cursor at kMax, and 48 is refused.
constexpr int kMax = 2147483647;

// Edges of every step: negative blocks, a block of 0, the row limit's clip
// and refusal (exact end, one past, no row count, row count 0), the
// numbering end with and without the limit, negative first rows.
const Case kCases[] = {
    {1, 1, 25, 10, true, IS_PIPE_OK, 1, 10},
    {21, 1, 25, 10, true, IS_PIPE_OK, 21, 5},
    {26, 1, 25, 10, true, IS_PIPE_OUT_OF_ROWS, 26, 0},
    {21, 1, 25, 10, false, IS_PIPE_OK, 21, 10},
    {16, 1, 25, 10, true, IS_PIPE_OK, 16, 10},  // ends on the last row
    {26, 1, 25, 0, true, IS_PIPE_OK, 26, 0},    // nothing asked, nothing refused
    {1, 1, 0, 1, true, IS_PIPE_OUT_OF_ROWS, 1, 0},
    {1, 1, -1, 1000, true, IS_PIPE_OK, 1, 1000},  // row count not known: no limit
    {5, 1, 25, -5, true, IS_PIPE_BAD_ARGUMENT, 5, 0},
    {5, 1, 25, -5, false, IS_PIPE_BAD_ARGUMENT, 5, 0},
    {5, 1, 25, -2147483647 - 1, false, IS_PIPE_BAD_ARGUMENT, 5, 0},
    {2147483600, 1, -1, 47, false, IS_PIPE_OK, 2147483600, 47},  // last row 2147483646
    {2147483600, 1, -1, 48, false, IS_PIPE_OUT_OF_ROWS, 2147483600, 0},
    {kMax, 1, -1, 1, false, IS_PIPE_OUT_OF_ROWS, kMax, 0},
    {kMax, 1, -1, 0, false, IS_PIPE_OK, kMax, 0},
    {1, 1, kMax, kMax, true, IS_PIPE_OUT_OF_ROWS, 1, 0},  // clipped to the whole count, still past the end
    {2147483000, 2147483000, kMax, 1000, true, IS_PIPE_OUT_OF_ROWS, 2147483000, 0},
    {2147483000, 2147483000, 100, 1000, true, IS_PIPE_OK, 2147483000, 100},
    {-10, -10, 5, 10, true, IS_PIPE_OK, -10, 5},
    {-10, -10, 5, 10, false, IS_PIPE_OK, -10, 10},
    {-5, -10, 5, 1, true, IS_PIPE_OUT_OF_ROWS, -5, 0},
};

TEST(BlockRule, LibraryRuleAnswersTheTable) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.first) + " " + std::to_string(c.rows) + " " +
                     std::to_string(c.b) + " " + std::to_string(c.limit));
        // The order differs from Case: the block comes second here, before the first row.
        const rowpipe::BlockAnswer t = rowpipe::take_block({c.n, c.b, c.first, c.rows, c.limit});
        EXPECT_EQ(code_of(t.outcome), c.code);
        // For a refusal only the code is compared; the table's start and block are not checked.
        if (c.code != IS_PIPE_OK) continue;
        EXPECT_EQ(t.first_row, c.start);
        EXPECT_EQ(t.block_size, c.block);
        // Clipped means fewer rows than asked: 21 with 10 asked gives 5 and is clipped, 16 gives
        // the full 10 up to row 25 and is not.
        EXPECT_EQ(t.outcome == rowpipe::BlockOutcome::kClipped, c.block != c.b);
    }
}

// Maps the number the function library puts in an item's answer to the codes of the table; an
// unlisted number becomes -1, so it cannot pass as a success.
int code_of_answer(long long answer) {
    switch (answer) {
        case 0:
            return IS_PIPE_OK;
        case 1:
            return IS_PIPE_OUT_OF_ROWS;
        case 2:
            return IS_PIPE_BAD_ARGUMENT;
        default:
            return -1;
    }
}

TEST(BlockRule, ServerFunctionAnswersTheSameTable) {
    if (store_test::redis_server_program().empty())
        GTEST_SKIP() << "redis-server is not installed: the server-side rule needs it (Debian redis-server)";
    namespace store = rowpipe::store;
    // Declared before the server, so the folder is removed only after the server object is
    // destroyed.
    test_support::TempDir dir;
    store_test::RedisServer server(dir.path() + "/redis");
    ASSERT_TRUE(server.start());
    ASSERT_EQ(server.command({"FUNCTION", "LOAD", "REPLACE", store::cursor_library_source(store::kDurabilityAlways)}),
              "rowpipe");
    const std::string ns = "rowpipe:rule:cursors";
    const std::string run_id = server.info_field("server", "run_id");
    const std::string version = std::to_string(store::kLibraryVersion);
    // Sends one FCALL with the namespace's hash as its single key. The check inside is an EXPECT
    // because an ASSERT cannot be used in a lambda that returns a value.
    const auto call = [&](const std::string &op, const std::string &token, const std::string &items,
                          const std::string &group) {
        std::vector<std::string> words{"FCALL", "rowpipe_take",
                                       "1",     ns,
                                       version, op,
                                       token,   store::pack_header(0, 0, store::kOwedNothing, store::kKeyByName),
                                       run_id,  items};
        // Only take names a cursor field; create passes an empty group and sends no such argument.
        if (!group.empty()) words.push_back(group);
        store::Answer answer;
        EXPECT_TRUE(store::unpack_answer(server.command(words), answer));
        return answer;
    };
    store::Joined joined;
    // The takes below pass the token that create returned, so this has to come first.
    ASSERT_TRUE(store::unpack_joined(call("create", "rule-token 1", "", "").tail, joined));
    ASSERT_EQ(joined.token, "rule-token");
    int index = 0;
    for (const Case &c : kCases) {
        SCOPED_TRACE("case " + std::to_string(index));
        // A field of its own for each case, so no case starts from a cursor that an earlier one
        // moved.
        const std::string field = "g:0:file" + std::to_string(index++);
        std::string entry;
        for (int v : {c.first, c.n, c.rows}) {
            // Four bytes, lowest first; the cast to unsigned keeps negative rows well defined, so
            // -10 becomes F6 FF FF FF.
            for (int i = 0; i < 4; ++i) entry += static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xFF);
        }
        entry.append(8, '\0');  // generation 0
        // The reply 1 says that the field is new.
        ASSERT_EQ(server.command({"HSET", ns, field, entry}), "1");
        std::string item;
        // The item does not carry n: the function has to read the next row from the entry stored
        // above.
        store::pack_item(item, 0, c.first, c.rows, c.b, c.limit);
        const store::Answer answer = call("take", joined.token, item, field);
        // A refused block still completes the call; the refusal is in the item's own answer.
        EXPECT_EQ(answer.status, store::kStatusDone);
        std::vector<store::ItemAnswer> answers;
        ASSERT_TRUE(store::unpack_item_answers(answer.tail, 1, answers));
        EXPECT_EQ(code_of_answer(answers[0].answer), c.code);
        if (c.code == IS_PIPE_OK) {
            EXPECT_EQ(answers[0].start, c.start);
            EXPECT_EQ(answers[0].block, c.block);
        }
        // The cursor moved by the block, or not at all.
        std::vector<store::Entry> entries;
        ASSERT_TRUE(store::unpack_entries(server.command({"HGET", ns, field}), entries));
        ASSERT_EQ(entries.size(), 1u);
        // For 21 with 5 rows handed out the entry now says 26; after a refusal it still says n.
        // The sum reaches kMax at most, so it does not overflow.
        EXPECT_EQ(entries[0].next_row, c.code == IS_PIPE_OK ? c.start + c.block : c.n);
    }
}

}  // namespace
