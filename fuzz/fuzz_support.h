// Helpers shared by the fuzz targets: splitting one input into several
// files, a private scratch directory, and a check that stops the run with a
// message (libFuzzer then saves the input).
#ifndef ROWPIPE_FUZZ_SUPPORT_H
#define ROWPIPE_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Parts of an input are separated by this byte (ASCII record separator),
// which the seed files and dictionaries use between files.
inline constexpr char kPartSeparator = '\x1e';

// Splits data at every separator; there is always at least one part.
inline std::vector<std::string_view> split_parts(const std::uint8_t *data, std::size_t size, std::size_t max_parts) {
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    while (parts.size() + 1 < max_parts) {
        const std::size_t at = rest.find(kPartSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
    parts.push_back(rest);
    return parts;
}

[[noreturn]] inline void fail(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

// A directory of its own under the system's temporary directory, removed
// with everything in it when the program ends.
const std::string &scratch_dir();

// Writes text to name inside scratch_dir() and returns the file's path.
std::string write_scratch_file(const std::string &name, std::string_view text);

// Removes name from scratch_dir(), if it is there.
void remove_scratch_file(const std::string &name);

}  // namespace fuzz

#define FUZZ_CHECK(condition)                                           \
    do {                                                                \
        if (!(condition)) ::fuzz::fail(__FILE__, __LINE__, #condition); \
    } while (0)

#endif
