// The settings reader: arbitrary file bytes, then section and key reads with
// buffer sizes from 1 to 300. Every read goes through the service's file
// path (tsvc_get_usr_param, with its cache) and is checked against the
// in-memory parser: same value, cut to the buffer, always terminated, never
// a byte written past the size given.
//
// Input: the file's bytes, then any number of reads, each after a separator
// (0x1E): two bytes for the size, then the section, a 0x1F, and the key.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "ini_file.h"
#include "scriptsvc.h"

namespace {

constexpr char kFieldSeparator = '\x1f';
constexpr std::size_t kMaxReads = 64;
constexpr int kCanary = 0x5a;
constexpr std::size_t kCanaryBytes = 16;
constexpr char kDefault[] = "default value";

struct Read {
    int size;
    std::string section;
    std::string key;
};

Read parse_read(std::string_view part) {
    Read read{1, "", ""};
    if (part.size() >= 2) {
        const unsigned raw = static_cast<unsigned char>(part[0]) << 8 | static_cast<unsigned char>(part[1]);
        read.size = 1 + static_cast<int>(raw % 300);
        part.remove_prefix(2);
    }
    const std::size_t at = part.find(kFieldSeparator);
    read.section = std::string(part.substr(0, at));
    if (at != std::string_view::npos) read.key = std::string(part.substr(at + 1));
    return read;
}

// What tsvc_get_usr_param must write for read, with file parsed in memory.
std::string expected_text(const scriptsvc::IniFile &file, const Read &read, bool &found) {
    // The service takes C text: section and key end at their first NUL.
    const std::string_view section(read.section.c_str());
    const std::string_view key(read.key.c_str());
    std::string_view value;
    if (!section.empty() && !key.empty()) {
        if (const auto v = file.find(section, key)) value = v->substr(0, v->find('\0'));
    }
    found = !value.empty();
    const std::string_view text = found ? value : std::string_view(kDefault);
    return std::string(text.substr(0, static_cast<std::size_t>(read.size - 1)));
}

void check_read(const std::string &path, const scriptsvc::IniFile &file, const Read &read) {
    std::vector<char> out(static_cast<std::size_t>(read.size) + kCanaryBytes, static_cast<char>(kCanary));
    const int result =
        tsvc_get_usr_param(path.c_str(), read.section.c_str(), read.key.c_str(), kDefault, out.data(), read.size);
    bool found = false;
    const std::string expected = expected_text(file, read, found);

    FUZZ_CHECK(std::all_of(out.begin() + read.size, out.end(), [](char c) { return c == static_cast<char>(kCanary); }));
    FUZZ_CHECK(std::memchr(out.data(), '\0', static_cast<std::size_t>(read.size)) != nullptr);
    FUZZ_CHECK(std::string_view(out.data()) == expected);
    FUZZ_CHECK(result == (found ? static_cast<int>(expected.size()) : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::string_view> parts = fuzz::split_parts(data, size, kMaxReads + 1);
    const scriptsvc::IniFile file = scriptsvc::IniFile::parse(parts[0]);
    const std::string path = fuzz::write_scratch_file("settings.ini", parts[0]);

    std::vector<Read> reads;
    for (std::size_t i = 1; i < parts.size(); ++i) reads.push_back(parse_read(parts[i]));
    // Also read the first key-less name of every section, so that inputs
    // without reads still reach the lookups.
    for (std::size_t i = 0; i < file.section_count() && i < 8; ++i)
        reads.push_back(Read{static_cast<int>(1 + i * 37 % 300), std::string(file.section_name(i)), "key"});

    for (const Read &read : reads) check_read(path, file, read);

    // A NULL output or a size below 1 writes nothing and answers 0.
    char untouched[4] = {'x', 'x', 'x', 'x'};
    FUZZ_CHECK(tsvc_get_usr_param(path.c_str(), "s", "k", kDefault, nullptr, 10) == 0);
    FUZZ_CHECK(tsvc_get_usr_param(path.c_str(), "s", "k", kDefault, untouched, 0) == 0);
    FUZZ_CHECK(std::memcmp(untouched, "xxxx", 4) == 0);
    return 0;
}
