// Row cursors and range fragments over test information built in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "doubles/doubles.h"
#include "row_cursors.h"
#include "is_pipe.h"
#include "unique_items.h"

namespace {

using rowpipe::append_range_fragments;

// The cursor unit alone, with a context of its own: the library is never opened.
class Fragments : public ::testing::Test {
protected:
    // Fault settings and call counts of the doubles outlive a test (osglue's sit in a function
    // static), so a fault left by one test would reach the next without this.
    void SetUp() override { doubles::reset(); }
    // Cursors point into the lists, so the table closes before the lists are destroyed. Tests that
    // close for themselves still come through here, so close_cursor_table also has to accept a
    // table already closed.
    void TearDown() override {
        close();
        for (ll_list *l : lists) ll_destroy(l, nullptr);
    }
    // A failing ASSERT in a helper returns from the helper only, so the test body runs on after a
    // failed opening.
    void open(int flags) { ASSERT_EQ(rowpipe::open_cursor_table(cursors, flags), IS_PIPE_OK); }
    void close() { rowpipe::close_cursor_table(cursors); }
    // Builds a new list from info at each call and records it for TearDown, so changes a test
    // makes to info or its items show in the next request.
    ll_list *list() {
        lists.push_back(info.list());
        return lists.back();
    }
    rowpipe::UniqueItems items() { return rowpipe::collect_unique_items(list()); }
    // One request: the fragments appended to an empty output, and the code.
    std::pair<int, std::string> request(const char *scope = "s") {
        // Must start as an empty string: the fragments are appended to what the buffer already
        // holds.
        char out[8192] = "";
        const rowpipe::UniqueItems unique = items();
        int code = append_range_fragments(cursors, scope, &unique, out);
        return {code, out};
    }
    // Null when no cursor has the key. Keys begin with the first row and end with scope and path
    // joined directly, as in "1:1:s/d/acc.csv".
    rowpipe::row_cursor *cursor(const char *key) {
        return static_cast<rowpipe::row_cursor *>(ht_get(cursors.cursor_table, key));
    }
    // New test information; the old stays alive, as the cache keeps lists
    // until closing and cursors point into them.
    void fresh() {
        // The move comes first, then the assignment: a moved-from object has no specified content,
        // so info needs a new value before the next add. The cursor table is left alone, and
        // cursors carry over.
        old.push_back(std::move(info));
        info = doubles::test_info{};
    }
    rowpipe::CursorContext cursors;
    doubles::test_info info;
    std::vector<doubles::test_info> old;
    // Owned here and destroyed in TearDown, which runs before the members info and old are
    // destroyed.
    std::vector<ll_list *> lists;
};

// 25 rows in blocks of 10. Under the limit the third request, 21-30, is clipped to 21-25 and the
// cursor moves to 26; the fourth finds 26 past row 25 and changes nothing. Without the limit the
// numbers run on past the data, to 31-40.
TEST_F(Fragments, WorkedExample) {
    struct Step {
        bool limit;
        const char *output;
        // State after the step's request. Clipping lowers the item's own block_size, so it stays 5
        // after the third step instead of going back to 10.
        int next_row, block_size, code;
    };
    const Step with_limit[] = {
        {false, " \"-Account\" 1-10", 11, 10, IS_PIPE_OK},
        {false, " \"-Account\" 11-20", 21, 10, IS_PIPE_OK},
        {true, " \"-Account\" 21-25", 26, 5, IS_PIPE_OK},
        {true, "", 26, 5, IS_PIPE_OUT_OF_ROWS},
    };
    const Step without_limit[] = {
        {false, " \"-Account\" 1-10", 11, 10, IS_PIPE_OK},
        {false, " \"-Account\" 11-20", 21, 10, IS_PIPE_OK},
        {false, " \"-Account\" 21-30", 31, 10, IS_PIPE_OK},
        {false, " \"-Account\" 31-40", 41, 10, IS_PIPE_OK},
    };
    // Both arrays decay to pointers here and lose their length, so each needs exactly the four
    // steps that the inner loop reads.
    for (const auto *steps : {with_limit, without_limit}) {
        doubles::reset();
        fresh();
        param_item &item = info.add("Account", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 25, 1, "/d/acc.csv", 10);
        open(0);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i + 1);
            // Written into the open context, which shows that the limit is looked up at each
            // request and not fixed at opening.
            cursors.init_flags = steps[i].limit ? IS_PIPE_FLAG_LIMIT_TO_ROWS : 0;
            auto [code, out] = request();
            EXPECT_EQ(code, steps[i].code);
            EXPECT_EQ(out, steps[i].output);
            EXPECT_EQ(item.block_size, steps[i].block_size);
            // The new variable hides the method of the same name even in its own initializer,
            // hence this->.
            auto *cursor = this->cursor("1:1:s/d/acc.csv");
            ASSERT_NE(cursor, nullptr);
            EXPECT_EQ(cursor->next_row, steps[i].next_row);
        }
        // Set by the first pass and never cleared afterwards.
        EXPECT_EQ(std::string(cursors.exhausted_param_name), "Account");
        close();
    }
}

TEST_F(Fragments, LimitEdges) {
    struct Case {
        const char *what;
        int row_count, block;
        const char *first, *second;
        int second_code;
    };
    // With 20 rows, the second block ends on row 20 exactly and counts as whole, not clipped. With
    // 0 rows even the first row, 1, is past the end.
    const Case cases[] = {
        {"block ends on the last row", 20, 10, " \"-A\" 1-10", " \"-A\" 11-20", IS_PIPE_OK},
        {"no row at all", 0, 1, "", "", IS_PIPE_OUT_OF_ROWS},
        {"negative row count: no limit", -1, 10, " \"-A\" 1-10", " \"-A\" 11-20", IS_PIPE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        fresh();
        info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, c.row_count, 1, "/d/a", c.block);
        open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
        EXPECT_EQ(request().second, c.first);
        auto [code, out] = request();
        EXPECT_EQ(out, c.second);
        EXPECT_EQ(code, c.second_code);
        close();
    }
    // Ending exactly on the last row leaves nothing for the next block.
    doubles::reset();
    fresh();
    info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 20, 1, "/d/a", 10);
    open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    request();
    request();
    // Two blocks of 10 leave the cursor at 21. The smallest block that asks for a row shows that
    // none is left, whatever the size.
    info.items[0]->block_size = 1;
    EXPECT_EQ(request().first, IS_PIPE_OUT_OF_ROWS);
}

// Items on one cursor take their blocks in list order: A gets 1-10, B 11-20. Seq is not unique and
// takes nothing; had it moved the cursor, scope x would go on at 31 instead of 21.
TEST_F(Fragments, CursorKeysAndSharing) {
    open(0);
    info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/shared", 10);
    info.add("B", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/shared", 10);
    info.add("Seq", PARAM_TYPE_SEQUENTIAL, PARAM_SOURCE_FILE, -1, 1, "/d/shared", 10);
    EXPECT_EQ(request("x").second, " \"-A\" 1-10 \"-B\" 11-20");
    EXPECT_EQ(request("y").second, " \"-A\" 1-10 \"-B\" 11-20");  // another scope, another cursor
    EXPECT_EQ(request("x").second, " \"-A\" 21-30 \"-B\" 31-40");

    fresh();
    // Two rows from -3 end at -3 + 2 - 1 = -2, so the range reads "-3--2": a separator followed by
    // a minus sign.
    info.add("N", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, -3, "/d/f", 2);
    EXPECT_EQ(request("s").second, " \"-N\" -3--2");
    EXPECT_NE(ht_get(cursors.cursor_table, "-3:1:s/d/f"), nullptr);

    // Keys past 2047 characters are never cut into one another.
    const std::string long_scope(3000, 'z');
    // The two keys differ only in the path, behind 3000 characters of scope. Cut at 2047 they
    // would be equal, and the second request would answer 2-2.
    fresh();
    info.add("L", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/one", 1);
    EXPECT_EQ(request(long_scope.c_str()).second, " \"-L\" 1-1");
    fresh();
    info.add("L", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/two", 1);
    EXPECT_EQ(request(long_scope.c_str()).second, " \"-L\" 1-1");
}

// An automatic source gets its text without a range and is not held to the row limit: its row
// count of 0 never makes the request run out. The reset sends Acc's cursor from 21 back to its
// first row.
TEST_F(Fragments, AutoTextAndReset) {
    open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    info.add("Gen", PARAM_TYPE_UNIQUE, PARAM_SOURCE_AUTO, 0, 1, "/d/gen", 10);
    info.add("Acc", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 100, 1, "/d/acc", 10);
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_OK, std::string(" \"-Autoaaa\" \"-Acc\" 1-10")));
    EXPECT_EQ(request().second, " \"-Autoaaa\" \"-Acc\" 11-20");
    EXPECT_EQ(rowpipe::reset_all_cursors(cursors), IS_PIPE_OK);
    EXPECT_EQ(request().second, " \"-Autoaaa\" \"-Acc\" 1-10");
    EXPECT_EQ(info.items[0]->block_size, 10);  // never read, never changed
}

TEST_F(Fragments, FailuresInTheLoop) {
    open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    info.add("First", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/1", 2);
    // Kept as a reference so that the type can be changed below; the next request collects the
    // items again and then passes over this one.
    param_item &second = info.add("Second", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 0, 1, "/d/2", 2);
    info.add("Third", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/3", 2);
    // The out-of-rows drops what came before it; the later ones still go on.
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_OUT_OF_ROWS, std::string(" \"-Third\" 1-2")));
    EXPECT_EQ(std::string(cursors.exhausted_param_name), "Second");
    // First took 1-2 and 3-4 in these two requests, though both fragments were dropped. Those rows
    // are not handed out again, which is why it continues at 5-6 once Second is out of the way.
    EXPECT_EQ(request().second, " \"-Third\" 3-4");  // the first cursor moved too:
    second.param_type = PARAM_TYPE_SEQUENTIAL;
    EXPECT_EQ(request().second, " \"-First\" 5-6 \"-Third\" 5-6");

    // Two failures: the later one in list order is reported; an unknown
    // source kind and a missing descriptor append nothing.
    fresh();
    info.add_without_descriptor(PARAM_TYPE_UNIQUE);
    info.add("Odd", PARAM_TYPE_UNIQUE, 7, -1, 1, "/d/odd", 1);
    info.add("Empty", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 0, 1, "/d/empty", 1);
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_OUT_OF_ROWS, std::string()));
    // The same failures in the other order, followed by a success: Ok's fragment is appended, but
    // its success does not replace the code of the earlier failure.
    fresh();
    info.add("Empty", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 0, 1, "/d/empty", 1);
    info.add("Odd", PARAM_TYPE_UNIQUE, 7, -1, 1, "/d/odd", 1);
    info.add("Ok", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/ok", 1);
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_BAD_ARGUMENT, std::string(" \"-Ok\" 1-1")));

    // Text already in the buffer shows that a null argument is refused before the output is
    // touched.
    char out[16] = "kept";
    const rowpipe::UniqueItems unique = items();
    EXPECT_EQ(append_range_fragments(cursors, nullptr, &unique, out), IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(append_range_fragments(cursors, "s", nullptr, out), IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(append_range_fragments(cursors, "s", &unique, nullptr), IS_PIPE_BAD_ARGUMENT);
    EXPECT_STREQ(out, "kept");
}

// The name of the parameter that ran out last replaces the one before it
// whole: a shorter name keeps no tail of a longer one.
TEST_F(Fragments, ExhaustedNameIsReplacedWhole) {
    open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    info.add("LongerName", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 0, 1, "/d/long", 1);
    EXPECT_EQ(request().first, IS_PIPE_OUT_OF_ROWS);
    EXPECT_STREQ(cursors.exhausted_param_name, "LongerName");
    fresh();
    // Copying two characters without a terminator would leave "AbngerName".
    info.add("Ab", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 0, 1, "/d/short", 1);
    EXPECT_EQ(request().first, IS_PIPE_OUT_OF_ROWS);
    EXPECT_STREQ(cursors.exhausted_param_name, "Ab");
}

TEST_F(Fragments, ACursorTheTableCannotKeepHandsOutNothing) {
    open(0);
    info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/a", 3);
    info.add("B", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/b", 3);
    // Counted from the adds made so far, so the next one fails: the one for A's cursor. B's add
    // comes after it and succeeds. As A was given no rows, its next request starts at row 1 and
    // skips none.
    doubles::kvtab_faults().fail_add_at = doubles::kvtab_faults().add_calls + 1;
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_NO_MEMORY, std::string(" \"-B\" 1-3")));
    EXPECT_EQ(ht_get(cursors.cursor_table, "1:1:s/d/a"), nullptr);
    EXPECT_EQ(request().second, " \"-A\" 1-3 \"-B\" 4-6");
}

// Two parameters on one data file share a cursor exactly when first row,
// scope and path are all equal; every other pair starts at its own first row.
TEST_F(Fragments, CursorKeysNeverCollide) {
    struct Side {
        int first_row;
        const char *scope, *file;
    };
    // A takes five rows first. If B wrongly shared that cursor it would continue after them, at
    // 6-10 in the cases where A starts at 1. In the shared case A takes 7-11 and B rightly goes on
    // at 12.
    struct Case {
        const char *what;
        Side a, b;
        const char *b_output;
    };
    const Case cases[] = {
        {"first row 1 + scope 2B vs first row 12 + scope B", {1, "2B", "/d/f"}, {12, "B", "/d/f"}, " \"-B\" 12-16"},
        {"numeric scopes: 1 + 21 vs 12 + 1", {1, "21", "/d/f"}, {12, "1", "/d/f"}, " \"-B\" 12-16"},
        {"scope's tail moved into the path", {1, "s", "/d/f"}, {1, "s/d", "/f"}, " \"-B\" 1-5"},
        {"a separator in the scope", {1, "1:x", "/d/f"}, {1, "1", ":x/d/f"}, " \"-B\" 1-5"},
        {"all equal: shared", {7, "s", "/d/f"}, {7, "s", "/d/f"}, " \"-B\" 12-16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        open(0);
        fresh();
        info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, c.a.first_row, c.a.file, 5);
        request(c.a.scope);
        // Only the test information is replaced; the table stays open, so A's cursor is still
        // there for B to collide with.
        fresh();
        info.add("B", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, c.b.first_row, c.b.file, 5);
        EXPECT_EQ(request(c.b.scope).second, c.b_output);
        close();
    }
}

// The cursor rule alone: row limit, numbering end and refusals.
TEST(BlockRule, Table) {
    using rowpipe::BlockOutcome;
    struct Case {
        const char *what;
        // In order: next row, block size, first row, row count, and whether the row limit applies.
        rowpipe::BlockRequest request;
        BlockOutcome outcome;
        int block;  // for blocks handed out
    };
    constexpr int kMax = 2147483647;
    // The cursor must still fit in an int after the block. From kMax - 10, ten rows leave it at
    // kMax, but eleven would need kMax + 1 and are refused. Clipping comes before this check: with
    // rows up to kMax - 2, a block of 20 is cut to 9 and fits. A block of 0 is granted even with
    // no row left.
    const Case cases[] = {
        {"plain", {11, 10, 1, 25, true}, BlockOutcome::kTaken, 10},
        {"clipped to the rows left", {21, 10, 1, 25, true}, BlockOutcome::kClipped, 5},
        {"ends on the last row", {16, 10, 1, 25, true}, BlockOutcome::kTaken, 10},
        {"no row left", {26, 1, 1, 25, true}, BlockOutcome::kOutOfRows, 0},
        {"no row left, block 0", {26, 0, 1, 25, true}, BlockOutcome::kTaken, 0},
        {"without the limit", {26, 10, 1, 25, false}, BlockOutcome::kTaken, 10},
        {"negative row count: no limit", {26, 10, 1, -1, true}, BlockOutcome::kTaken, 10},
        {"negative block", {11, -5, 1, 25, false}, BlockOutcome::kNegativeBlock, 0},
        {"negative block under the limit", {11, -1, 1, 25, true}, BlockOutcome::kNegativeBlock, 0},
        {"block 0", {11, 0, 1, 25, false}, BlockOutcome::kTaken, 0},
        {"ends on the last number", {kMax - 10, 10, 1, -1, false}, BlockOutcome::kTaken, 10},
        {"one past the last number", {kMax - 10, 11, 1, -1, false}, BlockOutcome::kOutOfRows, 0},
        {"cursor at its end, block 0", {kMax, 0, 1, -1, false}, BlockOutcome::kTaken, 0},
        {"cursor at its end, block 1", {kMax, 1, 1, -1, true}, BlockOutcome::kOutOfRows, 0},
        {"largest block from row 1", {1, kMax, 1, -1, false}, BlockOutcome::kOutOfRows, 0},
        {"one row short of it", {1, kMax - 1, 1, -1, false}, BlockOutcome::kTaken, kMax - 1},
        {"clipped, then past the end", {kMax - 1, 10, 1, kMax, true}, BlockOutcome::kOutOfRows, 0},
        {"clipped inside the numbers", {kMax - 10, 20, 1, kMax - 2, true}, BlockOutcome::kClipped, 9},
        {"negative first row", {-3, 2, -3, 4, true}, BlockOutcome::kTaken, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const rowpipe::BlockAnswer answer = rowpipe::take_block(c.request);
        EXPECT_EQ(answer.outcome, c.outcome);
        // Holds for refusals too: the answer names the row where the cursor stood.
        EXPECT_EQ(answer.first_row, c.request.next_row);
        if (c.outcome == BlockOutcome::kTaken || c.outcome == BlockOutcome::kClipped) {
            EXPECT_EQ(answer.block_size, c.block);
            // Widened before adding, so that a wrong answer near the top fails the check instead
            // of overflowing an int.
            EXPECT_LE(std::int64_t{answer.first_row} + answer.block_size - 1, IS_PIPE_LAST_ROW);
        }
    }
}

// Requests against a cursor that reaches the numbering end: no row is ever
// handed out twice, with or without the row limit.
TEST_F(Fragments, RowNumbersEndInsteadOfRepeating) {
    struct Case {
        const char *what;
        int flags, row_count, first_row, block;
        std::vector<std::string> outputs;  // of successive requests; "" is a refusal
    };
    // After two blocks of 10^9 the cursor is at 2000000001. A third would end at 3000000000; under
    // the limit it would be clipped to end at 2147483647, but the cursor could not move past that.
    // Both are refused, and again on repeating, since a refusal leaves the cursor where it is.
    const Case cases[] = {
        {"10^9 rows per vuser, no limit",
         0,
         2147483647,
         1,
         1000000000,
         {" \"-A\" 1-1000000000", " \"-A\" 1000000001-2000000000", "", ""}},
        {"10^9 rows per vuser, limit",
         IS_PIPE_FLAG_LIMIT_TO_ROWS,
         2147483647,
         1,
         1000000000,
         {" \"-A\" 1-1000000000", " \"-A\" 1000000001-2000000000", "", ""}},
        {"all rows to one vuser", 0, 2147483647, 1, 2147483647, {"", ""}},
        {"top rows", IS_PIPE_FLAG_LIMIT_TO_ROWS, 2147483647, 2147483640, 2147483647, {"", ""}},
        {"top rows one by one",
         0,
         -1,
         2147483645,
         1,
         {" \"-A\" 2147483645-2147483645", " \"-A\" 2147483646-2147483646", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        doubles::reset();
        fresh();
        info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, c.row_count, c.first_row, "/d/a", c.block);
        open(c.flags);
        for (const std::string &expected : c.outputs) {
            // A successful request leaves the old name standing, so it is cleared to show what
            // this request alone wrote.
            cursors.exhausted_param_name[0] = '\0';
            auto [code, out] = request();
            EXPECT_EQ(out, expected);
            EXPECT_EQ(code, expected.empty() ? IS_PIPE_OUT_OF_ROWS : IS_PIPE_OK);
            EXPECT_STREQ(cursors.exhausted_param_name, expected.empty() ? "A" : "");
        }
        close();
    }
}

// A negative block is refused for its item alone: nothing written for it,
// its cursor unmoved, the loop going on; a block of 0 is written as it is.
TEST_F(Fragments, NegativeBlocksAreRefused) {
    open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    param_item &neg = info.add("Neg", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 100, 1, "/d/shared", -5);
    info.add("Other", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 100, 1, "/d/other", 3);
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_BAD_ARGUMENT, std::string(" \"-Other\" 1-3")));
    // A block of 0 at row 1 is written as 1-0, its end one below its start, and leaves the cursor
    // at 1. The block of 4 below therefore still gets 1-4, while Other moves on with each request.
    neg.block_size = 0;
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_OK, std::string(" \"-Neg\" 1-0 \"-Other\" 4-6")));
    neg.block_size = 4;
    EXPECT_EQ(request().second, " \"-Neg\" 1-4 \"-Other\" 7-9");
}

}  // namespace
