// Path text helpers shared by the osglue functions: both separators count
// everywhere, and results go to a caller's buffer of a given size.
#ifndef ROWPIPE_OSGLUE_PATH_TEXT_H
#define ROWPIPE_OSGLUE_PATH_TEXT_H

#include <cstddef>
#include <string_view>

namespace osglue {

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

// The directory part of path, as os_get_dir_name describes it. The result
// views into path, or is the literal ".".
std::string_view dir_part(std::string_view path);

// Copies text with a terminator into out (which may overlap text) and
// returns out; when it does not fit, out becomes the empty text (size >= 1)
// and the answer is NULL.
char *write_text(std::string_view text, char *out, std::size_t size);

}  // namespace osglue

#endif
