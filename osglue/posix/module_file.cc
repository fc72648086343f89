// POSIX: the file behind a module, found among the loaded objects.
#include <link.h>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../platform.h"

namespace osglue {

static_assert(PATH_MAX <= module_path_room);

const char native_separator = '/';

namespace {

struct module_search {
    uintptr_t address;
    const char *name = nullptr;  // set when found; "" for the main program
};

int find_module(struct dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<module_search *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (search->address >= start && search->address - start < segment.p_memsz) {
            search->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

}  // namespace

std::size_t module_file_path(const void *address, char *out, std::size_t size) {
    module_search search{reinterpret_cast<uintptr_t>(address)};
    if (dl_iterate_phdr(find_module, &search) == 0 || search.name == nullptr) return 0;
    // The main program is listed without a name, and dladdr would give only
    // what argv[0] said; the kernel knows its real file.
    const char *file = search.name[0] == '\0' ? "/proc/self/exe" : search.name;
    char resolved[PATH_MAX];
    if (realpath(file, resolved) == nullptr) return 0;
    const size_t length = std::strlen(resolved);
    if (length >= size) return 0;
    std::memcpy(out, resolved, length + 1);
    return length;
}

}  // namespace osglue
