#include "message_text.h"

#include <algorithm>
#include <cstring>

namespace msgcat {

namespace {

// Counts the "%s" of text, or answers -1 for any other use of '%'.
int count_arguments(std::string_view text) {
    int arguments = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 == text.size()) return -1;
        const char conversion = text[++i];
        if (conversion == 's')
            ++arguments;
        else if (conversion != '%')
            return -1;
    }
    return arguments;
}

}  // namespace

bool is_usable_text(std::string_view text) {
    if (text.empty()) return false;
    const int arguments = count_arguments(text);
    return arguments == 0 || arguments == 1;
}

bool takes_argument(std::string_view text) { return count_arguments(text) == 1; }

std::size_t format_text(std::string_view text, const char *argument, char *out, std::size_t size) {
    const std::string_view value = argument == nullptr ? std::string_view() : std::string_view(argument);
    const std::size_t room = size - 1;
    std::size_t length = 0;
    auto append = [&](std::string_view piece) {
        const std::size_t taken = std::min(piece.size(), room - length);
        if (taken == 0) return;  // piece may be an empty view without data
        std::memcpy(out + length, piece.data(), taken);
        length += taken;
    };
    for (size_t i = 0; i < text.size() && length < room; ++i) {
        if (text[i] != '%') {
            // Copy the run up to the next '%' at once.
            const size_t end = std::min(text.find('%', i), text.size());
            append(text.substr(i, end - i));
            i = end - 1;
        } else if (i + 1 < text.size() && text[i + 1] == 's') {
            append(value);
            ++i;
        } else {
            // "%%"; on a text that is not usable, a stray '%' is copied as it is.
            append("%");
            if (i + 1 < text.size() && text[i + 1] == '%') ++i;
        }
    }
    out[length] = '\0';
    return length;
}

}  // namespace msgcat
