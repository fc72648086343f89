// A build without the Redis store (32-bit, Windows): a configured store
// fails the opening clearly, and the library stays closed; without the
// variable it opens as always.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "is_pipe.h"

namespace {

void set_store(const char *value) {
#ifdef _WIN32
    _putenv_s("ROWPIPE_CURSOR_STORE", value ? value : "");
#else
    if (value) {
        setenv("ROWPIPE_CURSOR_STORE", value, 1);
    } else {
        unsetenv("ROWPIPE_CURSOR_STORE");
    }
#endif
}

TEST(StoreAbsent, ConfiguredStoreFailsTheOpeningClearly) {
    set_store("redis://127.0.0.1:6379/0?namespace=run42");
    EXPECT_EQ(IS_PIPE_init(0, 0), IS_PIPE_OPEN_FAILED);
    char text[IS_PIPE_ERROR_TEXT_SIZE];
    IS_PIPE_Get_Error_String(IS_PIPE_OPEN_FAILED, text);
    EXPECT_NE(std::string(text).find("plug-in rowpipe_store_redis cannot be loaded"), std::string::npos) << text;
    char out[64] = "x";
    EXPECT_EQ(IS_PIPE_Get_Indexes("g", "s.usr", "c.cfg", out), IS_PIPE_SERVICE_FAILED);  // still closed
    set_store(nullptr);
    const int code = IS_PIPE_init(0, 0);
    EXPECT_TRUE(code == IS_PIPE_OK || code == IS_PIPE_CATALOG_UNREADABLE) << code;
    EXPECT_EQ(IS_PIPE_close(), IS_PIPE_OK);
}

}  // namespace
