/*
 * Copies the path, then replaces separators within the copy. The length stays the same, and since
 * the copy allows overlap, path and out may be one buffer.
 */
#include <cstring>

#include "osglue.h"
#include "path_text.h"
#include "platform.h"

extern "C" char *SVC_CALL os_native_path(const char *path, char *out, size_t size) {
    if (path == nullptr || out == nullptr) return nullptr;
    const size_t length = std::strlen(path);
    if (osglue::write_text(std::string_view(path, length), out, size) == nullptr) return nullptr;
    for (size_t i = 0; i < length; ++i)
        if (osglue::is_separator(out[i])) out[i] = osglue::native_separator;
    return out;
}
