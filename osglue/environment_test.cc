// Environment variables and loadable modules on POSIX.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "osglue.h"

namespace {

// The buffer of 8 bytes marks the boundary: "seven77" has 7 characters and fits with its
// terminator, while "eight888" has 8 and does not.
TEST(Environment, ValuesUnsetAndTooLong) {
    unsetenv("OSGLUE_TEST_VALUE");
    // Starting from "x" proves that the call for an unset variable empties the buffer itself.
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

TEST(Environment, NamesWithAPrefixWithoutCase) {
    setenv("OSGLUE_NAMES_A", "1", 1);
    setenv("osglue_names_b", "2", 1);
    setenv("OSGLUE_OTHER", "3", 1);
    char out[256] = "x";
    const long length = os_env_names("OSGLUE_NAMES_", out, sizeof out);
    ASSERT_GE(length, 0);
    const std::string names(out, static_cast<std::size_t>(length));
    // The search includes the newline, so it also checks that the name is terminated. Looking for
    // each name separately leaves the order of the environment open.
    EXPECT_NE(names.find("OSGLUE_NAMES_A\n"), std::string::npos) << names;
    EXPECT_NE(names.find("osglue_names_b\n"), std::string::npos) << names;
    EXPECT_EQ(names.find("OSGLUE_OTHER"), std::string::npos) << names;
    char small[4] = "x";
    // The length comes back the same although nothing fits, so a caller can size a second buffer
    // from the first answer.
    EXPECT_EQ(os_env_names("OSGLUE_NAMES_", small, sizeof small), length);  // does not fit
    EXPECT_STREQ(small, "");
    EXPECT_EQ(os_env_names(nullptr, out, sizeof out), -1);
    for (const char *name : {"OSGLUE_NAMES_A", "osglue_names_b", "OSGLUE_OTHER"}) unsetenv(name);
}

TEST(Modules, LoadsByFolderAndNameAndFindsFunctions) {
    // Only the folder of the built library is used. os_load_module adds the platform's prefix and
    // suffix to "osglue" itself, giving libosglue.so here.
    const std::string dir = std::filesystem::path(OSGLUE_SHARED_FILE).parent_path().string();
    char error[256] = "x";
    void *module = os_load_module(dir.c_str(), "osglue", error, sizeof error);
    ASSERT_NE(module, nullptr) << error;
    // The "x" is gone because os_load_module clears the error text before it tries anything.
    EXPECT_STREQ(error, "");
    using Itoa = char *(*)(int, char *, int);
    auto itoa = reinterpret_cast<Itoa>(os_module_symbol(module, "os_itoa"));
    ASSERT_NE(itoa, nullptr);
    char digits[34];
    EXPECT_STREQ(itoa(-42, digits, 10), "-42");
    EXPECT_EQ(os_module_symbol(module, "no_such_function"), nullptr);
    os_unload_module(module);

    // The reason comes from the loader and names the file it tried, which shows how the name was
    // put together.
    EXPECT_EQ(os_load_module(dir.c_str(), "no_such_module", error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("libno_such_module.so"), std::string::npos) << error;
    // Unloading NULL does nothing, so a failed load needs no special case in cleanup.
    os_unload_module(nullptr);
}

}  // namespace
