#include "scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace scenario {

temp_dir::temp_dir() {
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

temp_dir::~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir::write(const std::string &name, const std::string &text) const {
    const std::string full = file(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) ADD_FAILURE() << "cannot write " << full;
    return full;
}

std::string data_rows(int count) {
    std::string text = "value\n";
    for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
    return text;
}

}  // namespace scenario
