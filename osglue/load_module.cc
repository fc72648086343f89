// os_load_module: the arguments, the file name and the error text, the same
// on every platform; the loading itself is the platform's (platform.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "osglue.h"
#include "platform.h"

namespace osglue {

void write_error(const char *text, char *error, std::size_t error_size) {
    if (error == nullptr || error_size == 0) return;
    const std::size_t length = std::min(std::strlen(text), error_size - 1);
    std::memcpy(error, text, length);
    error[length] = '\0';
}

}  // namespace osglue

extern "C" void *SVC_CALL os_load_module(const char *dir, const char *name, char *error, size_t error_size) {
    using namespace osglue;
    write_error("", error, error_size);
    if (dir == nullptr || name == nullptr) {
        write_error("no module folder or name", error, error_size);
        return nullptr;
    }
    std::string file;
    try {
        file.append(dir).append(1, native_separator).append(module_file_prefix).append(name).append(module_file_suffix);
    } catch (...) {
        write_error("out of memory", error, error_size);
        return nullptr;
    }
    return load_module_file(file.c_str(), error, error_size);
}
