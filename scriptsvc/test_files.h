// Test helper: a temporary directory that removes itself, with small files
// written into it.
#ifndef ROWPIPE_SCRIPTSVC_TEST_FILES_H
#define ROWPIPE_SCRIPTSVC_TEST_FILES_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace scriptsvc::testing {

class TempDir {
public:
    TempDir() {
        // A random name that create_directory claims only when it is new,
        // as mkdtemp does; Windows has no mkdtemp.
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = base / ("scriptsvc-test-" + std::to_string(seed()));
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
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Writes content to name (directories created); returns the file's path.
    std::string write(std::string_view name, std::string_view content) const {
        const std::string p = file(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) ADD_FAILURE() << "cannot write " << p;
        return p;
    }

private:
    std::string path_;
};

}  // namespace scriptsvc::testing

#endif
