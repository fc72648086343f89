/*
 * Gives a fuzz target real files to hand to code that takes paths, all in one directory per
 * process that is made on first use and reused by later inputs.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace fuzz {
namespace {

struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) base = "/tmp";
        // A fresh name per process, so parallel runs never share files:
        // create_directory claims a random name only when it is new, as
        // mkdtemp does (which Windows lacks).
        std::random_device seed;
        // A taken name or an error leaves path empty and draws another number; after 100 tries the
        // run aborts.
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            const auto candidate = base / ("rowpipe-fuzz-" + std::to_string(seed()));
            if (std::filesystem::create_directory(candidate, error)) path = candidate.string();
        }
        if (path.empty()) fail(__FILE__, __LINE__, "cannot create a scratch directory");
    }
    ~ScratchDir() {
        std::error_code error;
        // With an error_code, a failed removal cannot throw out of the destructor.
        std::filesystem::remove_all(path, error);
    }
};

}  // namespace

const std::string &scratch_dir() {
    static const ScratchDir dir;
    return dir.path;
}

std::string write_scratch_file(const std::string &name, std::string_view text) {
    const std::string path = scratch_dir() + "/" + name;
    // Binary keeps the input's bytes exact, and trunc drops what an earlier input left under this
    // name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer first, so the check below also catches late write errors.
    out.close();
    if (!out) fail(__FILE__, __LINE__, "cannot write a scratch file");
    return path;
}

void remove_scratch_file(const std::string &name) {
    std::error_code error;
    std::filesystem::remove(scratch_dir() + "/" + name, error);
}

}  // namespace fuzz
