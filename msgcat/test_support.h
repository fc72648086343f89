// Helpers of the msgcat tests: catalog paths and a formatting call as the
// library makes it.
#ifndef ROWPIPE_MSGCAT_TEST_SUPPORT_H
#define ROWPIPE_MSGCAT_TEST_SUPPORT_H

#include <cstdarg>
#include <optional>
#include <string>

#include "msgcat.h"

namespace msgcat_test {

inline std::string built_catalog(const std::string &name) {
    return std::string(MSGCAT_TEST_DATA_BUILT) + "/" + name + ".cat";
}

struct format_result {
    int code;
    std::optional<std::string> text;  // empty when *text was NULL
};

// FormatGenericMessage with the library's leading values and the given
// message arguments.
inline format_result format_with(int module, int language, unsigned int flags, int id, ...) {
    va_list args;
    va_start(args, id);
    char *text = reinterpret_cast<char *>(1);  // must become NULL or a text
    const int code = FormatGenericMessage(module, language, flags, id, args, &text);
    va_end(args);
    format_result result{code, std::nullopt};
    if (text != nullptr) result.text = text;
    FreeGenericMessage(text);
    return result;
}

inline format_result format(int id, const char *argument) {
    return format_with(0, -1, MSGCAT_FORMAT_FLAGS, id, argument);
}

}  // namespace msgcat_test

#endif
