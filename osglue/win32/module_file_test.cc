// The module directory on Windows: asked of the loader by address, for this
// program and for a copy of the osglue DLL loaded from a folder of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "osglue.h"

namespace {

namespace fs = std::filesystem;

// Never called. Its address is a point inside the executable's own image, which is what a lookup
// by address needs.
int function_in_this_program() { return 1; }

// Works out the expected answer without the function under test: a null module means the
// executable, and the name is cut at its last separator, so C:\b\t.exe gives C:\b. An empty string
// stands for a failed call or for a name that filled the buffer and may have been cut.
std::string directory_of_this_program() {
    char file[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, file, sizeof file);
    if (length == 0 || length >= sizeof file) return {};
    std::string path(file, length);
    return path.substr(0, path.find_last_of("\\/"));
}

TEST(ModuleDir, OfThisProgramIsTheDirectoryOfItsExecutable) {
    const std::string expected = directory_of_this_program();
    ASSERT_FALSE(expected.empty());
    const void *address = reinterpret_cast<const void *>(&function_in_this_program);
    char out[4096];
    ASSERT_EQ(os_get_module_dir_name(address, out, sizeof out), out);
    EXPECT_EQ(std::string(out), expected);
    EXPECT_NE(out[std::strlen(out) - 1], '\\') << "no trailing separator";

    // Exactly the room it needs, and one byte less.
    const size_t needed = expected.size() + 1;
    // The size counts the terminating NUL: a directory of 20 characters fits in 21 bytes and is
    // refused with 20, leaving an empty string and not a shortened path.
    EXPECT_NE(os_get_module_dir_name(address, out, needed), nullptr);
    EXPECT_EQ(os_get_module_dir_name(address, out, needed - 1), nullptr);
    EXPECT_STREQ(out, "");
}

// A folder made for one test and removed after it.
class CopiedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code error;
        // The process id keeps test programs running at the same time out of each other's folders.
        // A folder left behind under the same id does no harm, since creating it again is no error
        // and the copy overwrites.
        folder_ = fs::temp_directory_path(error) / ("osglue module " + std::to_string(GetCurrentProcessId()));
        ASSERT_FALSE(error) << error.message();
        fs::create_directories(folder_, error);
        ASSERT_FALSE(error) << error.message();
        const fs::path built = fs::path(directory_of_this_program()) / fs::path(OSGLUE_SHARED_FILE).filename();
        copy_ = folder_ / "osglue copy.dll";
        fs::copy_file(built, copy_, fs::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << built.string() << ": " << error.message();
    }
    void TearDown() override {
        // Windows does not delete the file of a DLL that is still loaded, so the library goes
        // before its folder.
        if (library_ != nullptr) FreeLibrary(library_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
    fs::path copy_;
    // Not null while the fixture has a reference to give back. A test that frees the library
    // itself must set this to null, or TearDown would free it a second time.
    HMODULE library_ = nullptr;
};

TEST_F(CopiedLibrary, AnswersItsOwnFolder) {
    library_ = LoadLibraryA(copy_.string().c_str());
    ASSERT_NE(library_, nullptr) << copy_.string() << ": error " << GetLastError();
    using module_dir_func = char *(__cdecl *)(const void *, char *, size_t);
    // Through void (*)(), the type that stands for any function.
    auto own = reinterpret_cast<module_dir_func>(
        reinterpret_cast<void (*)()>(GetProcAddress(library_, "os_get_module_dir_name")));
    ASSERT_NE(own, nullptr);

    // The temp path may be spelled with links or short names, so both sides are resolved before
    // they are compared.
    const std::string expected = fs::canonical(folder_).string();
    char out[4096];
    ASSERT_EQ(own(reinterpret_cast<const void *>(own), out, sizeof out), out);
    EXPECT_EQ(fs::canonical(out).string(), expected);
    EXPECT_EQ(std::string(out).find('/'), std::string::npos) << out << ": the loader's own separators";

    // This program's copy of the function knows the DLL by the same address.
    char mine[4096];
    ASSERT_EQ(os_get_module_dir_name(reinterpret_cast<const void *>(own), mine, sizeof mine), mine);
    EXPECT_STREQ(mine, out);
    EXPECT_NE(std::string(mine), directory_of_this_program());
}

TEST_F(CopiedLibrary, AfterUnloadingItsAddressesAreUnknown) {
    library_ = LoadLibraryA(copy_.string().c_str());
    ASSERT_NE(library_, nullptr) << copy_.string() << ": error " << GetLastError();
    // The address only has to lie inside the DLL, and it has to be fetched while the DLL is
    // loaded.
    const void *inside = reinterpret_cast<const void *>(GetProcAddress(library_, "os_itoa"));
    ASSERT_NE(inside, nullptr);
    char out[4096];
    ASSERT_NE(os_get_module_dir_name(inside, out, sizeof out), nullptr);
    FreeLibrary(library_);
    library_ = nullptr;
    // The buffer still holds the folder from the call before, so the empty string shows that a
    // failing call clears it.
    EXPECT_EQ(os_get_module_dir_name(inside, out, sizeof out), nullptr);
    EXPECT_STREQ(out, "");
}

// The build's DLL loaded through a directory link to the programs' folder
// (made before the tests, osglue/CMakeLists.txt): the answer is the folder
// the link leads to, not the link.
TEST(ModuleDir, OfALibraryLoadedThroughALinkIsTheFolderTheLinkLeadsTo) {
    // Normalised as text alone: canonical would follow the link and lose the very path the library
    // is to be loaded by.
    const fs::path link = (fs::path(directory_of_this_program()) / fs::path(OSGLUE_LINK_FROM_PROGRAM).make_preferred())
                              .lexically_normal();
    const fs::path through_link = link / fs::path(OSGLUE_SHARED_FILE).filename();
    HMODULE library = LoadLibraryA(through_link.string().c_str());
    ASSERT_NE(library, nullptr) << through_link.string() << ": error " << GetLastError();
    char loaded_as[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(library, loaded_as, sizeof loaded_as);
    // Without this check the test would prove little: a loader that already gave the real path
    // would make the last comparison pass on its own.
    EXPECT_EQ(fs::path(std::string(loaded_as, length)).parent_path(), link) << "the loader knows it by the link";

    using module_dir_func = char *(__cdecl *)(const void *, char *, size_t);
    auto own = reinterpret_cast<module_dir_func>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "os_get_module_dir_name")));
    ASSERT_NE(own, nullptr);
    char out[4096];
    EXPECT_EQ(own(reinterpret_cast<const void *>(own), out, sizeof out), out);
    EXPECT_EQ(std::string(out), directory_of_this_program());
    FreeLibrary(library);
}

TEST(ModuleDir, AddressesOutsideEveryModuleGiveNothing) {
    int on_the_stack = 0;
    const auto on_the_heap = std::make_unique<int>(0);
    for (const void *address : {static_cast<const void *>(&on_the_stack), static_cast<const void *>(on_the_heap.get()),
                                static_cast<const void *>(nullptr)}) {
        char out[64] = "unchanged";
        EXPECT_EQ(os_get_module_dir_name(address, out, sizeof out), nullptr) << address;
        EXPECT_STREQ(out, "");
    }
    EXPECT_EQ(os_get_module_dir_name(&on_the_stack, nullptr, 64), nullptr);
}

}  // namespace
