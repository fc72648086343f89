// Row cursors and range fragments over test information built in memory.
#include <gtest/gtest.h>

#include <string>

#include "doubles/doubles.h"
#include "is.h"
#include "is_pipe.h"
#include "is_pipe_internal.h"

namespace {

using rowpipe::append_range_fragments;
using rowpipe::state;

class Fragments : public ::testing::Test {
protected:
    void SetUp() override {
        doubles::reset();
        state.exhausted_param_name[0] = '\0';
    }
    void TearDown() override {
        IS_PIPE_close();
        for (ll_list *l : lists) ll_destroy(l, nullptr);
    }
    void open(int flags) { ASSERT_EQ(IS_PIPE_init(0, flags), IS_PIPE_OK); }
    ll_list *list() {
        lists.push_back(info.list());
        return lists.back();
    }
    // One request: the fragments appended to an empty output, and the code.
    std::pair<int, std::string> request(const char *scope = "s") {
        char out[8192] = "";
        ll_list *l = list();
        int code = append_range_fragments(scope, l, out);
        return {code, out};
    }
    // New test information; the old stays alive, as the cache keeps lists
    // until closing and cursors point into them.
    void fresh() {
        old.push_back(std::move(info));
        info = doubles::test_info{};
    }
    doubles::test_info info;
    std::vector<doubles::test_info> old;
    std::vector<ll_list *> lists;
};

TEST_F(Fragments, WorkedExample) {
    struct Step {
        bool limit;
        const char *output;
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
    for (const auto *steps : {with_limit, without_limit}) {
        doubles::reset();
        fresh();
        param_item &item = info.add("Account", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 25, 1, "/d/acc.dat", 10);
        open(0);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i + 1);
            state.init_flags = steps[i].limit ? IS_PIPE_FLAG_LIMIT_TO_ROWS : 0;
            auto [code, out] = request();
            EXPECT_EQ(code, steps[i].code);
            EXPECT_EQ(out, steps[i].output);
            EXPECT_EQ(item.block_size, steps[i].block_size);
            auto *cursor = static_cast<rowpipe::row_cursor *>(ht_get(state.cursor_table, "1s/d/acc.dat"));
            ASSERT_NE(cursor, nullptr);
            EXPECT_EQ(cursor->next_row, steps[i].next_row);
        }
        // Set by the first pass and never cleared afterwards.
        EXPECT_EQ(std::string(state.exhausted_param_name), "Account");
        IS_PIPE_close();
    }
}

TEST_F(Fragments, LimitEdges) {
    struct Case {
        const char *what;
        int row_count, block;
        const char *first, *second;
        int second_code;
    };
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
        IS_PIPE_close();
    }
    // Ending exactly on the last row leaves nothing for the next block.
    doubles::reset();
    fresh();
    info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 20, 1, "/d/a", 10);
    open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    request();
    request();
    info.items[0]->block_size = 1;
    EXPECT_EQ(request().first, IS_PIPE_OUT_OF_ROWS);
}

TEST_F(Fragments, CursorKeysAndSharing) {
    open(0);
    info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/shared", 10);
    info.add("B", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/shared", 10);
    info.add("Seq", PARAM_TYPE_SEQUENTIAL, PARAM_SOURCE_FILE, -1, 1, "/d/shared", 10);
    EXPECT_EQ(request("x").second, " \"-A\" 1-10 \"-B\" 11-20");
    EXPECT_EQ(request("y").second, " \"-A\" 1-10 \"-B\" 11-20");  // another scope, another cursor
    EXPECT_EQ(request("x").second, " \"-A\" 21-30 \"-B\" 31-40");

    // The key's elements are joined without separators: first row 1 under
    // scope "2B" and first row 12 under scope "B" are one cursor.
    fresh();
    info.add("P", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/f", 5);
    EXPECT_EQ(request("2B").second, " \"-P\" 1-5");
    fresh();
    info.add("Q", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 12, "/d/f", 5);
    EXPECT_EQ(request("B").second, " \"-Q\" 6-10");

    fresh();
    info.add("N", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, -3, "/d/f", 2);
    EXPECT_EQ(request("s").second, " \"-N\" -3--2");
    EXPECT_NE(ht_get(state.cursor_table, "-3s/d/f"), nullptr);

    // Keys past 2047 characters are never cut into one another.
    const std::string long_scope(3000, 'z');
    fresh();
    info.add("L", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/one", 1);
    EXPECT_EQ(request(long_scope.c_str()).second, " \"-L\" 1-1");
    fresh();
    info.add("L", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/two", 1);
    EXPECT_EQ(request(long_scope.c_str()).second, " \"-L\" 1-1");
}

TEST_F(Fragments, AutoTextAndReset) {
    open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    info.add("Gen", PARAM_TYPE_UNIQUE, PARAM_SOURCE_AUTO, 0, 1, "/d/gen", 10);
    info.add("Acc", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 100, 1, "/d/acc", 10);
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_OK, std::string(" \"-Autoaaa\" \"-Acc\" 1-10")));
    EXPECT_EQ(request().second, " \"-Autoaaa\" \"-Acc\" 11-20");
    EXPECT_EQ(IS_PIPE_Reset(0), IS_PIPE_OK);
    EXPECT_EQ(request().second, " \"-Autoaaa\" \"-Acc\" 1-10");
    EXPECT_EQ(info.items[0]->block_size, 10);  // never read, never changed
}

TEST_F(Fragments, FailuresInTheLoop) {
    open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    info.add("First", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/1", 2);
    param_item &second = info.add("Second", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 0, 1, "/d/2", 2);
    info.add("Third", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/3", 2);
    // The out-of-rows drops what came before it; the later ones still go on.
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_OUT_OF_ROWS, std::string(" \"-Third\" 1-2")));
    EXPECT_EQ(std::string(state.exhausted_param_name), "Second");
    EXPECT_EQ(request().second, " \"-Third\" 3-4");  // the first cursor moved too:
    second.param_type = PARAM_TYPE_SEQUENTIAL;
    EXPECT_EQ(request().second, " \"-First\" 5-6 \"-Third\" 5-6");

    // The error text names the exhausted parameter.
    char text[IS_PIPE_ERROR_TEXT_SIZE];
    IS_PIPE_Get_Error_String(IS_PIPE_OUT_OF_ROWS, text);
    EXPECT_EQ(doubles::msgcat().last_argument, "Second");

    // Two failures: the later one in list order is reported; an unknown
    // source kind and a missing descriptor append nothing.
    fresh();
    info.add_without_descriptor(PARAM_TYPE_UNIQUE);
    info.add("Odd", PARAM_TYPE_UNIQUE, 7, -1, 1, "/d/odd", 1);
    info.add("Empty", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 0, 1, "/d/empty", 1);
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_OUT_OF_ROWS, std::string()));
    fresh();
    info.add("Empty", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 0, 1, "/d/empty", 1);
    info.add("Odd", PARAM_TYPE_UNIQUE, 7, -1, 1, "/d/odd", 1);
    info.add("Ok", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/ok", 1);
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_BAD_ARGUMENT, std::string(" \"-Ok\" 1-1")));

    char out[16] = "kept";
    EXPECT_EQ(append_range_fragments(nullptr, list(), out), IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(append_range_fragments("s", static_cast<ll_list *>(nullptr), out), IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(append_range_fragments("s", static_cast<const rowpipe::unique_items *>(nullptr), out),
              IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(append_range_fragments("s", list(), nullptr), IS_PIPE_BAD_ARGUMENT);
    EXPECT_STREQ(out, "kept");
}

TEST_F(Fragments, ACursorTheTableCannotKeepHandsOutNothing) {
    open(0);
    info.add("A", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/a", 3);
    info.add("B", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, -1, 1, "/d/b", 3);
    doubles::kvtab_faults().fail_add_at = doubles::kvtab_faults().add_calls + 1;
    EXPECT_EQ(request(), std::make_pair(IS_PIPE_NO_MEMORY, std::string(" \"-B\" 1-3")));
    EXPECT_EQ(ht_get(state.cursor_table, "1s/d/a"), nullptr);
    EXPECT_EQ(request().second, " \"-A\" 1-3 \"-B\" 4-6");
}

TEST_F(Fragments, ArithmeticSaturatesAtTheEdges) {
    open(IS_PIPE_FLAG_LIMIT_TO_ROWS);
    // First row near the top and a large count: F + R and n + b overflow 32 bits.
    info.add("Top", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 2147483647, 2147483640, "/d/top", 2147483647);
    auto [code, out] = request();
    EXPECT_EQ(code, IS_PIPE_OK);
    EXPECT_EQ(out, " \"-Top\" 2147483640-2147483647");
    state.init_flags = 0;
    EXPECT_EQ(request().second, " \"-Top\" 2147483647-2147483647");
}

}  // namespace
