/*
 * Cuts the directory out of a path as a view, without copying, and writes such views to a caller's
 * buffer.
 */
#include "path_text.h"

#include <cstring>

namespace osglue {

std::string_view dir_part(std::string_view path) {
    const size_t last = path.find_last_of("/\\");
    if (last == std::string_view::npos) return ".";
    // For "a//b" the last separator is at 2, which leaves "a/"; the loop then trims it to "a".
    std::string_view dir = path.substr(0, last);
    while (!dir.empty() && is_separator(dir.back())) dir.remove_suffix(1);
    // Only leading separators before the last element: the root itself.
    if (dir.empty()) return path.substr(0, 1);
    return dir;
}

char *write_text(std::string_view text, char *out, std::size_t size) {
    // Equal sizes fail too, because the terminator needs a byte: 7 characters take a size of 8.
    if (text.size() >= size) {
        if (size >= 1) out[0] = '\0';
        return nullptr;
    }
    std::memmove(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

}  // namespace osglue
