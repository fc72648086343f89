// What osglue asks of the operating system; one implementation per platform
// (posix/, win32/), chosen by the build.
#ifndef ROWPIPE_OSGLUE_PLATFORM_H
#define ROWPIPE_OSGLUE_PLATFORM_H

#include <cstddef>

namespace osglue {

// Room for the longest module path of any supported platform, terminator
// included (Windows long paths are the longest).
constexpr std::size_t module_path_room = 32768;

// The platform's own path separator.
extern const char native_separator;

// Writes the absolute path, links resolved, of the file of the module (shared
// library or program) that contains address into out. Returns its length, or
// 0 when the module is unknown or the path does not fit size bytes with the
// terminator.
std::size_t module_file_path(const void *address, char *out, std::size_t size);

// How the platform names a module's file: dir, native_separator, the prefix,
// the module's name and the suffix ("lib<name>.so", "<name>.dll").
extern const char module_file_prefix[];
extern const char module_file_suffix[];

// Loads the module file. Returns its handle, or NULL with the loader's reason
// written into error by write_error.
void *load_module_file(const char *file, char *error, std::size_t error_size);

// Copies text into error (error_size bytes, terminator included), cut to fit;
// writes nothing when error is NULL or error_size 0.
void write_error(const char *text, char *error, std::size_t error_size);

// Whether the first name_length bytes of name begin with prefix, ASCII
// letters compared without case: Windows' names ignore it, and a POSIX name
// that differs only in case is a misspelling too.
inline bool name_has_prefix(const char *name, std::size_t name_length, const char *prefix) {
    std::size_t length = 0;
    while (prefix[length] != '\0') ++length;
    if (name_length < length) return false;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t i = 0; i < length; ++i)
        if (upper(name[i]) != upper(prefix[i])) return false;
    return true;
}

}  // namespace osglue

#endif
