// The platform-independent part of the file layer.
#include "file_system.h"

namespace scriptsvc {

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
