// The service when allocations fail: every failing allocation of a request
// gives TSVC_ERR_NO_MEMORY (or, for a settings read, the default) and leaks
// nothing. Its own program, since it replaces the global operator new.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "scriptsvc.h"
#include "temp_dir.h"

namespace {

// Allocations left before one fails; below 0, none fails.
long allocations_left = -1;

// An over-aligned block carved out of a malloc'd one, whose start is kept
// just before it (Windows has no aligned_alloc to pair with free).
void *aligned_block(std::size_t size, std::size_t alignment) {
    void *raw = std::malloc(size + alignment + sizeof(void *));
    if (raw == nullptr) return nullptr;
    const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *);
    void **block = reinterpret_cast<void **>((after + alignment - 1) / alignment * alignment);
    block[-1] = raw;
    return block;
}

void free_aligned_block(void *p) noexcept {
    if (p != nullptr) std::free(static_cast<void **>(p)[-1]);
}

void *allocate(std::size_t size, std::size_t alignment) {
    if (allocations_left == 0) throw std::bad_alloc();
    if (allocations_left > 0) --allocations_left;
    void *p = alignment <= alignof(std::max_align_t) ? std::malloc(size ? size : 1) : aligned_block(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Runs call with the n-th allocation failing, for n = 0, 1, ... until a run
// has no failure; returns how many runs failed.
template <typename Call>
int fail_each_allocation(Call call) {
    for (int n = 0; n < 100000; ++n) {
        allocations_left = n;
        const bool completed = call();
        const bool exhausted = allocations_left == 0;
        allocations_left = -1;
        if (completed && !exhausted) return n;
    }
    ADD_FAILURE() << "never completed";
    return -1;
}

}  // namespace

void *operator new(std::size_t size) { return allocate(size, 0); }
void *operator new[](std::size_t size) { return allocate(size, 0); }
void *operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { free_aligned_block(p); }
void operator delete[](void *p, std::align_val_t) noexcept { free_aligned_block(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { free_aligned_block(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { free_aligned_block(p); }

namespace scriptsvc {
namespace {

TEST(OutOfMemory, TestInfoFailsCleanlyAtEveryAllocation) {
    test_support::TempDir dir;
    dir.write("rows.csv", "h\n1\n2\n");
    dir.write("parameters.ini",
              "[parameter:a]\nType=Unique\nDataFile=rows.csv\n"
              "[parameter:b]\nSource=Auto\nRowCount=5\n");
    const std::string script = dir.write("script.ini", "[General]\nParameterFile=parameters.ini\n");
    const int failed_runs = fail_each_allocation([&] {
        tsvc_close();  // every run starts from an empty cache
        ll_list *list = nullptr;
        const int result = tsvc_get_test_info(script.c_str(), "config.ini", &list);
        if (result == TSVC_ERR_NO_MEMORY) {
            EXPECT_EQ(list, nullptr);
            return false;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ll_count(list), 2u);
        tsvc_free_test_info(list);
        return true;
    });
    EXPECT_GT(failed_runs, 5);  // allocations did fail along the way
}

TEST(OutOfMemory, SettingsReadsGiveTheDefault) {
    test_support::TempDir dir;
    const std::string path = dir.write("a_config.ini", "[s]\nk=value\n");
    const int failed_runs = fail_each_allocation([&] {
        tsvc_close();
        char out[16];
        const int result = tsvc_get_usr_param(path.c_str(), "s", "k", "dflt", out, sizeof out);
        if (result == 0) {
            EXPECT_STREQ(out, "dflt");
            return false;
        }
        EXPECT_EQ(result, 5);
        EXPECT_STREQ(out, "value");
        return true;
    });
    EXPECT_GT(failed_runs, 2);
}

}  // namespace
}  // namespace scriptsvc
