// The platform-independent part of the file layer.
#include "file_system.h"

#include <cstring>

#include "osglue.h"

namespace scriptsvc {

std::string native_path(std::string_view path) {
    const std::string text(path);  // terminated, as osglue takes C text
    std::string out(text.size() + 1, '\0');
    if (os_native_path(text.c_str(), out.data(), out.size()) == nullptr) return text;
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool read_whole_file(const std::string &native, std::vector<char> &text, FileStamp &stamp) {
    SequentialFile file;
    if (!file.open(native, &stamp)) return false;
    text.clear();
    // The size is a first guess only: the file may grow while it is read.
    const std::size_t capacity = static_cast<std::size_t>(stamp.size) + 1;
    text.resize(capacity < 4096 ? 4096 : capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) text.resize(text.size() * 2);
        const std::ptrdiff_t n = file.read(text.data() + used, text.size() - used);
        if (n < 0) {
            text.resize(used);
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    return true;
}

}  // namespace scriptsvc
