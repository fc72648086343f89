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

}  // namespace osglue

#endif
