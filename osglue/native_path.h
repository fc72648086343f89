// os_native_path (osglue.h) for the C++ code of the services that link
// osglue: one wrapper for all of them, in this header alone.
#ifndef ROWPIPE_NATIVE_PATH_H
#define ROWPIPE_NATIVE_PATH_H

#include <cstring>
#include <string>
#include <string_view>

#include "osglue.h"

namespace osglue {

// path with every separator turned into the platform's own. It is read as C
// text, so it ends at a NUL byte; "" stays "".
inline std::string native_path(std::string_view path) {
    std::string text(path);
    // In place, in the room of the text and its terminator: the result is
    // never longer than the path, so the call cannot fail.
    os_native_path(text.c_str(), text.data(), text.size() + 1);
    text.resize(std::strlen(text.c_str()));
    return text;
}

}  // namespace osglue

#endif
