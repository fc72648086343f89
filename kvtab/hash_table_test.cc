/*
 * Drives the keyed table through its C interface and checks which keys match, which values come
 * back and when a stored value is released. Integers cast to pointers serve as values where only
 * identity matters; addresses of local variables serve where a callback runs. The destructor
 * callback takes no context argument, so it tallies into one global map that the fixture empties
 * before each test. The tests close their own tables and read release counts after that, since
 * closing is what runs the destructor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvtab.h"

namespace {

// The result is not a real address, so it may only go into tables where no callback dereferences
// it.
void *as_value(intptr_t number) { return reinterpret_cast<void *>(number); }

// Values handed to the destructor, with how often each came.
std::map<void *, int> destroyed;
// A count, not a set: a value released twice shows as 2, where a set would hide the repeat.
void record_destroyed(void *value) { ++destroyed[value]; }

struct counter {
    int visits = 0;
};
// The cast holds only while every non-null value in the table is a counter. Null needs no check
// here because ht_activate_func_on_all skips null values.
void visit(void *value) { ++static_cast<counter *>(value)->visits; }

class HashTable : public ::testing::Test {
protected:
    // The map outlives a test, so releases recorded by one test would otherwise count in the next.
    void SetUp() override { destroyed.clear(); }
};

TEST_F(HashTable, KeyIsCopiedSoTheCallersBufferMayChangeOrGo) {
    ht_table *table = ht_open(1024);
    ASSERT_NE(table, nullptr);

    // As a caller does: build a key in a buffer, add, extend the buffer, free it.
    auto buffer = std::make_unique<char[]>(64);
    std::strcpy(buffer.get(), "script.usrconfig.cfg");
    ASSERT_EQ(ht_add(table, buffer.get(), as_value(7)), 0);
    // Had the table kept the pointer, this would turn its first key into the longer one. Both
    // parts fit the 64 bytes: 20 + 14 characters and a terminator make 35.
    std::strcat(buffer.get(), "_num_of_vusers");
    ASSERT_EQ(ht_add(table, buffer.get(), as_value(9)), 0);
    buffer.reset();

    EXPECT_EQ(ht_get(table, "script.usrconfig.cfg"), as_value(7));
    EXPECT_EQ(ht_get(table, "script.usrconfig.cfg_num_of_vusers"), as_value(9));
    EXPECT_EQ(ht_count(table), 2u);
    EXPECT_EQ(ht_close(table), 0);
}

TEST_F(HashTable, LookupMatchesTheWholeKeyExactly) {
    ht_table *table = ht_open(16);
    ASSERT_NE(table, nullptr);
    const std::vector<std::pair<std::string, intptr_t>> stored = {{"ab", 1}, {"abc", 2}, {"", 3}, {"Ab", 4}};
    for (const auto &[key, number] : stored) ASSERT_EQ(ht_add(table, key.c_str(), as_value(number)), 0);
    for (const auto &[key, number] : stored) EXPECT_EQ(ht_get(table, key.c_str()), as_value(number)) << key;
    // Near misses: cut short, extended, in another case or padded with a space, so prefix
    // matching, case folding or trimming would show.
    for (const char *missing : {"a", "abcd", "AB", " ab", "ab "}) EXPECT_EQ(ht_get(table, missing), nullptr) << missing;
    ht_close(table);
}

TEST_F(HashTable, PlainIntegersComeBackUnchangedAndZeroReadsAbsent) {
    ht_table *table = ht_open(8);
    ASSERT_NE(table, nullptr);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int. Where
    // pointers take 4 bytes some numbers repeat, which is harmless since each gets its own key.
    const std::vector<intptr_t> numbers = {1, -1, 2147483647, -2147483647 - 1, INTPTR_MAX, INTPTR_MIN};
    for (size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(ht_add(table, ("n" + std::to_string(i)).c_str(), as_value(numbers[i])), 0);
    // The entry exists and the add succeeds, yet ht_get answers null just as for an absent key;
    // callers cannot tell the two apart by lookup.
    ASSERT_EQ(ht_add(table, "zero", nullptr), 0);

    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(reinterpret_cast<intptr_t>(ht_get(table, ("n" + std::to_string(i)).c_str())), numbers[i]);
    EXPECT_EQ(ht_get(table, "zero"), nullptr);
    EXPECT_EQ(ht_get(table, "never added"), nullptr);
    ht_close(table);
}

TEST_F(HashTable, AddUnderAPresentKeyReplacesTheValue) {
    ht_table *table = ht_open(4);
    ASSERT_NE(table, nullptr);
    // The counts rise and then fall, so 5 can only come from the last add, not from a maximum (20)
    // or a sum (35).
    for (intptr_t count : {10, 20, 5}) ASSERT_EQ(ht_add(table, "key_num_of_vusers", as_value(count)), 0);
    EXPECT_EQ(ht_get(table, "key_num_of_vusers"), as_value(5));
    EXPECT_EQ(ht_count(table), 1u);
    ht_close(table);
}

TEST_F(HashTable, DestructorGetsEveryDistinctValueOnce) {
    int a = 0, b = 0, c = 0;
    struct scenario {
        const char *name;
        std::vector<std::pair<const char *, void *>> adds;
        std::vector<void *> expected;
    };
    // In "value back after replace", &a is stored twice with &b between; the table's set of owned
    // values holds each once, so each is released once.
    const std::vector<scenario> scenarios = {
        {"distinct keys", {{"k1", &a}, {"k2", &b}, {"k3", &c}}, {&a, &b, &c}},
        {"replaced values too", {{"k", &a}, {"k", &b}, {"k", &c}}, {&a, &b, &c}},
        {"same value added again", {{"k", &a}, {"k", &a}}, {&a}},
        {"value back after replace", {{"k", &a}, {"k", &b}, {"k", &a}}, {&a, &b}},
        {"one value under two keys", {{"k1", &a}, {"k2", &a}}, {&a}},
        {"null is nothing to release", {{"k1", nullptr}, {"k2", &b}, {"k2", nullptr}}, {&b}},
        {"empty table", {}, {}},
    };
    for (const auto &s : scenarios) {
        // SetUp runs once for the whole test, not once per scenario.
        destroyed.clear();
        ht_table *table = ht_open_ext(2048, record_destroyed);
        ASSERT_NE(table, nullptr);
        for (const auto &[key, value] : s.adds) ASSERT_EQ(ht_add(table, key, value), 0);
        // A replaced value is kept until close, because the caller may store it again.
        EXPECT_TRUE(destroyed.empty()) << s.name << ": destructor ran before close";
        EXPECT_EQ(ht_close(table), 0);

        std::map<void *, int> expected;
        for (void *value : s.expected) expected[value] = 1;
        // Comparing whole maps catches a missing, an extra and a repeated release at once.
        EXPECT_EQ(destroyed, expected) << s.name;
    }
}

TEST_F(HashTable, TableWithoutDestructorLeavesValuesAlone) {
    int a = 0;
    // ht_open passes a null destructor on to ht_open_ext, so both tables must behave alike.
    for (ht_table *table : {ht_open(4), ht_open_ext(4, nullptr)}) {
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(ht_add(table, "k", &a), 0);
        EXPECT_EQ(ht_close(table), 0);
    }
    EXPECT_TRUE(destroyed.empty());
}

TEST_F(HashTable, ActivateOnAllVisitsEachStoredValueOnce) {
    // Sized once and never grown, since the table holds the addresses of its elements.
    std::vector<counter> records(50);
    counter replaced;
    ht_table *table = ht_open_ext(4, record_destroyed);
    ASSERT_NE(table, nullptr);
    // The first pass of the loop below stores records[0] under "key0" as well, which drops this
    // value from the entries but not from those owed to the destructor.
    ASSERT_EQ(ht_add(table, "key0", &replaced), 0);
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(ht_add(table, ("key" + std::to_string(i)).c_str(), &records[i]), 0);
    ASSERT_EQ(ht_add(table, "empty", nullptr), 0);

    EXPECT_EQ(ht_activate_func_on_all(table, visit), 0);
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].visits, 1) << "record " << i;
    EXPECT_EQ(replaced.visits, 0) << "a replaced value is no longer stored";

    // A second pass visits again, and visiting hands nothing to the destructor.
    EXPECT_EQ(ht_activate_func_on_all(table, visit), 0);
    for (const auto &record : records) EXPECT_EQ(record.visits, 2);
    EXPECT_TRUE(destroyed.empty());
    ht_close(table);
    // The 50 records and the one replaced counter make 51; the null value is not owned.
    EXPECT_EQ(destroyed.size(), records.size() + 1);
}

TEST_F(HashTable, GrowsFarPastTheSizeHint) {
    for (int hint : {-5, 0, 1, 3}) {
        ht_table *table = ht_open(hint);
        ASSERT_NE(table, nullptr) << hint;
        // Values run from 1 to 100000 rather than from 0, which would be null and read as absent.
        const intptr_t total = 100000;
        for (intptr_t i = 0; i < total; ++i)
            ASSERT_EQ(ht_add(table, ("row" + std::to_string(i)).c_str(), as_value(i + 1)), 0);
        EXPECT_EQ(ht_count(table), static_cast<size_t>(total));
        for (intptr_t i = 0; i < total; ++i)
            ASSERT_EQ(ht_get(table, ("row" + std::to_string(i)).c_str()), as_value(i + 1)) << i;
        ht_close(table);
    }
}

TEST_F(HashTable, NullArgumentsAreRefused) {
    ht_table *table = ht_open(4);
    ASSERT_NE(table, nullptr);
    int a = 0;
    EXPECT_EQ(ht_add(nullptr, "k", &a), -1);
    EXPECT_EQ(ht_add(table, nullptr, &a), -1);
    // A refused add must leave no entry behind.
    EXPECT_EQ(ht_count(table), 0u);
    EXPECT_EQ(ht_get(nullptr, "k"), nullptr);
    EXPECT_EQ(ht_get(table, nullptr), nullptr);
    EXPECT_EQ(ht_activate_func_on_all(nullptr, visit), -1);
    EXPECT_EQ(ht_activate_func_on_all(table, nullptr), -1);
    EXPECT_EQ(ht_count(nullptr), 0u);
    EXPECT_EQ(ht_close(nullptr), -1);
    EXPECT_EQ(ht_close(table), 0);
}

}  // namespace
