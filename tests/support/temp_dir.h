// Test helper of every test program: a fresh temporary directory that is
// removed with everything in it when the object goes, with small files
// written into it.
#ifndef ROWPIPE_TEST_SUPPORT_TEMP_DIR_H
#define ROWPIPE_TEST_SUPPORT_TEMP_DIR_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

class TempDir {
public:
    TempDir() {
        // A random name that create_directory claims only when it is new, as
        // mkdtemp does; Windows has no mkdtemp.
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = base / ("rowpipe-test-" + std::to_string(seed()));
            if (std::filesystem::create_directory(candidate)) path_ = candidate.string();
        }
        if (path_.empty()) ADD_FAILURE() << "cannot make a temporary directory";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // The full path of name, a path relative to the directory.
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Writes content to name (directories made as needed); returns the
    // file's full path.
    std::string write(std::string_view name, std::string_view content) const {
        const std::string full = file(name);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) ADD_FAILURE() << "cannot write " << full;
        return full;
    }

private:
    std::string path_;
};

}  // namespace test_support

#endif
