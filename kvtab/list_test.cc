/*
 * Checks the list's walk, its append rules and its destruction. The position belongs to the list,
 * not to the caller, so most tests interleave first, next and append calls and watch where the
 * walk stands. The fixture builds a list of five items whose addresses alone matter; the edge
 * cases build their own lists.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kvtab.h"

namespace {

std::vector<void *> destroyed_items;
// The callback has no context argument, so the order of calls is kept in a global that the test
// using it clears first.
void record_item(void *item) { destroyed_items.push_back(item); }

// The items a walk from the start yields, up to limit of them.
std::vector<void *> walk(ll_list *list, size_t limit = 1000) {
    std::vector<void *> seen;
    // The limit ends the loop should the list never answer null, so such a failure shows as a
    // wrong result instead of a hang.
    for (void *item = ll_get_first_item(list); item != nullptr && seen.size() < limit; item = ll_get_next_item(list))
        seen.push_back(item);
    return seen;
}

class List : public ::testing::Test {
protected:
    void SetUp() override {
        list = ll_create();
        ASSERT_NE(list, nullptr);
        for (int &item : items) ASSERT_EQ(ll_append(list, &item), 0);
    }
    // No destroy function, because the items are members of the fixture. A null list, left by a
    // failed SetUp, is ignored.
    void TearDown() override { ll_destroy(list, nullptr); }
    std::vector<void *> all() {
        std::vector<void *> expected;
        for (int &item : items) expected.push_back(&item);
        return expected;
    }
    int items[5] = {};
    ll_list *list = nullptr;
};

TEST_F(List, WalkGivesItemsInOrderThenStaysAtTheEnd) {
    EXPECT_EQ(ll_count(list), 5u);
    EXPECT_EQ(walk(list), all());
    EXPECT_EQ(ll_get_next_item(list), nullptr);
    EXPECT_EQ(ll_get_next_item(list), nullptr);

    // Appending after the end does not reopen the finished walk.
    int late = 0;
    ASSERT_EQ(ll_append(list, &late), 0);
    // The position stands at 5 and the count is now 6, so only the list's ended flag keeps the
    // late item back.
    EXPECT_EQ(ll_get_next_item(list), nullptr);
    auto expected = all();
    expected.push_back(&late);
    EXPECT_EQ(walk(list), expected);
}

TEST_F(List, FirstItemRestartsAfterAPartialWalk) {
    for (size_t stop_after : {size_t{1}, size_t{2}, size_t{4}}) {
        ASSERT_EQ(ll_get_first_item(list), &items[0]);
        // With stop_after 2 the walk has taken items 0 and 1 and stands at 2; the full walk below
        // must still begin at 0.
        for (size_t i = 1; i < stop_after; ++i) ASSERT_EQ(ll_get_next_item(list), &items[i]);
        EXPECT_EQ(walk(list), all()) << "after stopping at item " << stop_after;
    }
}

// A new list stands at position 0 and is not ended, so next needs no first before it.
TEST_F(List, NextBeforeAnyWalkStartsAtTheFirstItem) { EXPECT_EQ(ll_get_next_item(list), &items[0]); }

TEST_F(List, EachListKeepsItsOwnPosition) {
    ll_list *other = ll_create();
    ASSERT_NE(other, nullptr);
    int x = 0, y = 0;
    ASSERT_EQ(ll_append(other, &x), 0);
    ASSERT_EQ(ll_append(other, &y), 0);
    ASSERT_EQ(ll_get_first_item(list), &items[0]);
    ASSERT_EQ(ll_get_first_item(other), &x);
    // The calls alternate between the lists, so a shared position would give the wrong item here.
    EXPECT_EQ(ll_get_next_item(list), &items[1]);
    EXPECT_EQ(ll_get_next_item(other), &y);
    EXPECT_EQ(ll_get_next_item(list), &items[2]);
    EXPECT_EQ(ll_get_next_item(other), nullptr);
    ll_destroy(other, nullptr);
}

TEST(ListEdges, EmptyAndNullListsGiveNothing) {
    ll_list *empty = ll_create();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ll_get_first_item(empty), nullptr);
    EXPECT_EQ(ll_get_next_item(empty), nullptr);
    EXPECT_EQ(ll_count(empty), 0u);
    int a = 0;
    EXPECT_EQ(ll_append(empty, nullptr), -1);
    EXPECT_EQ(ll_append(nullptr, &a), -1);
    EXPECT_EQ(ll_count(empty), 0u);
    EXPECT_EQ(ll_get_first_item(nullptr), nullptr);
    EXPECT_EQ(ll_get_next_item(nullptr), nullptr);
    EXPECT_EQ(ll_count(nullptr), 0u);
    // A null list returns before the callback is considered.
    ll_destroy(nullptr, record_item);
    ll_destroy(empty, nullptr);
}

TEST(ListEdges, DestroyHandsOverEveryItemInOrder) {
    destroyed_items.clear();
    int items[3] = {};
    ll_list *list = ll_create();
    ASSERT_NE(list, nullptr);
    for (int &item : items) ASSERT_EQ(ll_append(list, &item), 0);
    ll_destroy(list, record_item);
    EXPECT_EQ(destroyed_items, (std::vector<void *>{&items[0], &items[1], &items[2]}));
}

}  // namespace
