// Message texts: which are usable, and how one is formatted. Catalog texts are
// data that no compiler checked, so they never reach a printf-family format:
// the one argument is substituted here.
#ifndef ROWPIPE_MSGCAT_MESSAGE_TEXT_H
#define ROWPIPE_MSGCAT_MESSAGE_TEXT_H

#include <cstddef>
#include <string_view>

namespace msgcat {

// True when text is not empty, and every '%' in it starts "%%" or "%s",
// with at most one "%s".
bool is_usable_text(std::string_view text);

// True when a usable text reads an argument (it has one "%s").
bool takes_argument(std::string_view text);

// Writes text into out with "%%" as '%' and "%s" as argument (NULL reads as
// the empty text), cut to fit size bytes with the terminator (size >= 1).
// Meant for usable texts; any other text is copied with its stray '%' signs
// and never read past its end. Returns the length written.
std::size_t format_text(std::string_view text, const char *argument, char *out, std::size_t size);

}  // namespace msgcat

#endif
