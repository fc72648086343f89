/*
 * Writes a path's directory part into the caller's buffer, after turning away null pointers.
 */
#include <string_view>

#include "osglue.h"
#include "path_text.h"

extern "C" char *SVC_CALL os_get_dir_name(const char *path, char *out, size_t size) {
    if (path == nullptr || out == nullptr) return nullptr;
    return osglue::write_text(osglue::dir_part(path), out, size);
}
