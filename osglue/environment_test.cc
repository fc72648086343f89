// Environment variables and loadable modules on POSIX.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "osglue.h"

namespace {

TEST(Environment, ValuesUnsetAndTooLong) {
    unsetenv("OSGLUE_TEST_VALUE");
    char out[8] = "x";
    EXPECT_EQ(os_getenv("OSGLUE_TEST_VALUE", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    setenv("OSGLUE_TEST_VALUE", "", 1);
    EXPECT_EQ(os_getenv("OSGLUE_TEST_VALUE", out, sizeof out), 0);  // set, but empty
    setenv("OSGLUE_TEST_VALUE", "seven77", 1);
    EXPECT_EQ(os_getenv("OSGLUE_TEST_VALUE", out, sizeof out), 7);
    EXPECT_STREQ(out, "seven77");
    setenv("OSGLUE_TEST_VALUE", "eight888", 1);
    EXPECT_EQ(os_getenv("OSGLUE_TEST_VALUE", out, sizeof out), 8);  // does not fit: the caller sees 8 >= size
    EXPECT_STREQ(out, "");
    EXPECT_EQ(os_getenv(nullptr, out, sizeof out), -1);
    unsetenv("OSGLUE_TEST_VALUE");
}

TEST(Modules, LoadsByFolderAndNameAndFindsFunctions) {
    const std::string dir = std::filesystem::path(OSGLUE_SHARED_FILE).parent_path().string();
    char error[256] = "x";
    void *module = os_load_module(dir.c_str(), "osglue", error, sizeof error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_STREQ(error, "");
    using Itoa = char *(*)(int, char *, int);
    auto itoa = reinterpret_cast<Itoa>(os_module_symbol(module, "os_itoa"));
    ASSERT_NE(itoa, nullptr);
    char digits[34];
    EXPECT_STREQ(itoa(-42, digits, 10), "-42");
    EXPECT_EQ(os_module_symbol(module, "no_such_function"), nullptr);
    os_unload_module(module);

    EXPECT_EQ(os_load_module(dir.c_str(), "no_such_module", error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("libno_such_module.so"), std::string::npos) << error;
    os_unload_module(nullptr);
}

}  // namespace
