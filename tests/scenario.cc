#include "scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace scenario {

temp_dir::temp_dir() {
    auto base = std::filesystem::temp_directory_path() / "rowpipe-test-XXXXXX";
    std::string pattern = base.string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary directory";
    path_ = pattern;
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
