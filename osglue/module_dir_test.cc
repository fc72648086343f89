/*
 * Asks os_get_module_dir_name about the test program, a shared library, the same library loaded
 * through a link, and addresses in no module. The expected directories are worked out
 * independently, from /proc/self/exe or fs::canonical. The library tests fetch the function with
 * dlsym and pass it its own address, so the module in question is the one just loaded.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "osglue.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Exists for its address, which lies in the test executable.
int function_in_this_program() { return 1; }

TEST(ModuleDir, OfThisProgramIsTheDirectoryOfItsExecutable) {
    const std::string expected = fs::read_symlink("/proc/self/exe").parent_path().string();
    char out[4096];
    ASSERT_EQ(os_get_module_dir_name(reinterpret_cast<const void *>(&function_in_this_program), out, sizeof out), out);
    EXPECT_EQ(std::string(out), expected);
    // A directory may end in '/' only when it is the root itself.
    EXPECT_EQ(out[std::strlen(out) - 1] == '/', expected == "/") << "no trailing separator";

    // Exactly the room it needs, and one byte less.
    const size_t needed = expected.size() + 1;
    EXPECT_NE(os_get_module_dir_name(reinterpret_cast<const void *>(&function_in_this_program), out, needed), nullptr);
    // One byte short, the call gives NULL and an empty text, never a shortened directory that
    // could be taken for a real one.
    EXPECT_EQ(os_get_module_dir_name(reinterpret_cast<const void *>(&function_in_this_program), out, needed - 1),
              nullptr);
    EXPECT_STREQ(out, "");
}

TEST(ModuleDir, OfASharedLibraryIsItsRealDirectory) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, and dlsym on this handle
    // finds the library's own copy even if the program has a function of that name.
    void *library = dlopen(OSGLUE_SHARED_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using module_dir_func = char *(*)(const void *, char *, size_t);
    auto own = reinterpret_cast<module_dir_func>(dlsym(library, "os_get_module_dir_name"));
    ASSERT_NE(own, nullptr);

    char out[4096];
    ASSERT_EQ(own(reinterpret_cast<const void *>(own), out, sizeof out), out);
    // The function resolves links, so the expected path must be resolved as well.
    EXPECT_EQ(std::string(out), fs::canonical(OSGLUE_SHARED_FILE).parent_path().string());
    dlclose(library);
}

// Loaded through a link to its directory, the library still answers the
// directory the link leads to.
TEST(ModuleDir, OfALibraryLoadedThroughALinkIsItsRealDirectory) {
    const fs::path real_dir = fs::canonical(OSGLUE_SHARED_FILE).parent_path();
    const test_support::TempDir scratch_dir;
    const fs::path scratch = scratch_dir.path();
    fs::create_directory_symlink(real_dir, scratch / "lib");
    const fs::path through_link = scratch / "lib" / fs::path(OSGLUE_SHARED_FILE).filename();

    void *library = dlopen(through_link.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using module_dir_func = char *(*)(const void *, char *, size_t);
    auto own = reinterpret_cast<module_dir_func>(dlsym(library, "os_get_module_dir_name"));
    ASSERT_NE(own, nullptr);
    // This confirms the premise of the test: the loader records the path with the link in it. The
    // real directory expected below can therefore come only from resolving that path.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<const void *>(own), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), through_link.string()) << "the loader knows it by the link";

    char out[4096];
    EXPECT_EQ(own(reinterpret_cast<const void *>(own), out, sizeof out), out);
    EXPECT_EQ(std::string(out), real_dir.string());
    dlclose(library);
}

TEST(ModuleDir, UnknownAddressGivesNothing) {
    // A stack variable lies in no loaded segment of a module, so the search finds nothing.
    int on_the_stack = 0;
    char out[64] = "unchanged";
    EXPECT_EQ(os_get_module_dir_name(&on_the_stack, out, sizeof out), nullptr);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "unchanged");
    EXPECT_EQ(os_get_module_dir_name(nullptr, out, sizeof out), nullptr);
    EXPECT_STREQ(out, "");
    // With no buffer there is nothing to empty, so a null out is refused whatever size says.
    EXPECT_EQ(os_get_module_dir_name(&on_the_stack, nullptr, 64), nullptr);
}

}  // namespace
