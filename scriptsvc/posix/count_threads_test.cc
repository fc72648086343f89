// The service takes its count threads from the environment at tsvc_init
// (POSIX: the test sets the variable with setenv).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "scriptsvc.h"
#include "service.h"

namespace scriptsvc {
namespace {

TEST(CountThreads, ReadAtInit) {
    const struct {
        const char *value;  // nullptr: unset
        unsigned threads;
    } cases[] = {{nullptr, 1}, {"1", 1}, {"5", 5}, {"many", 1}, {"123456789012345678901234567890123456", 1}};
    for (const auto &c : cases) {
        if (c.value)
            ::setenv(kCountThreadsVariable, c.value, 1);
        else
            ::unsetenv(kCountThreadsVariable);
        tsvc_close();
        ASSERT_EQ(tsvc_init(0), 0);
        ASSERT_NE(kept_counts(), nullptr);
        EXPECT_EQ(kept_counts()->threads(), c.threads) << (c.value ? c.value : "(unset)");
    }
    // Read once, at tsvc_init: a later change is not seen until the next.
    ::setenv(kCountThreadsVariable, "7", 1);
    EXPECT_EQ(kept_counts()->threads(), 1u);
    ::unsetenv(kCountThreadsVariable);
    tsvc_close();
}

}  // namespace
}  // namespace scriptsvc
