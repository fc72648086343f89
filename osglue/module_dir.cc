/*
 * Finds the file of the module that contains an address and writes that file's directory. An
 * unknown module or too small a buffer gives NULL and, if size allows, an empty text.
 */
#include <string_view>

#include "osglue.h"
#include "path_text.h"
#include "platform.h"

extern "C" char *SVC_CALL os_get_module_dir_name(const void *address, char *out, size_t size) {
    if (out == nullptr) return nullptr;
    char file[osglue::module_path_room];
    const size_t length = osglue::module_file_path(address, file, sizeof file);
    if (length == 0) {
        if (size >= 1) out[0] = '\0';
        return nullptr;
    }
    return osglue::write_text(osglue::dir_part(std::string_view(file, length)), out, size);
}
