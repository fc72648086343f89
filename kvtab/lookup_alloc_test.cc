// Lookups must not allocate: this binary counts every operator new.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "kvtab.h"

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

void *operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void *memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// The replacement pair is malloc and free on purpose; GCC cannot see that
// operator new above is the one that pairs with these.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

TEST(HashTableLookup, NeverAllocates) {
    ht_table *table = ht_open(2);
    ASSERT_NE(table, nullptr);
    // Keys longer than any small-string buffer, so a temporary std::string
    // made from a lookup key would have to allocate.
    const std::string prefix(100, 'k');
    for (intptr_t i = 1; i <= 500; ++i)
        ASSERT_EQ(ht_add(table, (prefix + std::to_string(i)).c_str(), reinterpret_cast<void *>(i)), 0);
    const std::string present = prefix + "250";
    const std::string absent = prefix + "x";

    // The counter is checked to work first, so a zero below means something.
    // A direct call, which unlike a new-expression the compiler may not elide
    // (MinGW's GCC does remove "delete new int").
    counting = true;
    ::operator delete(::operator new(sizeof(int)));
    counting = false;
    ASSERT_EQ(allocations, 1);

    allocations = 0;
    counting = true;
    void *found = ht_get(table, present.c_str());
    void *missing = ht_get(table, absent.c_str());
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(found, reinterpret_cast<void *>(250));
    EXPECT_EQ(missing, nullptr);
    ht_close(table);
}

}  // namespace
