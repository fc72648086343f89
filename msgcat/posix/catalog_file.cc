// POSIX: compiled catalogs read with catopen and catgets.
#include "../catalog_file.h"

#include <nl_types.h>

#include <cstring>
#include <new>
#include <string>

namespace msgcat {

struct catalog_file {
    nl_catd handle;
};

catalog_file *open_catalog(const char *path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    // catopen searches NLSPATH for a name without '/'; ours name a file.
    std::string file;
    try {
        file = std::strchr(path, '/') != nullptr ? path : std::string("./") + path;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    const nl_catd handle = catopen(file.c_str(), 0);
    if (handle == reinterpret_cast<nl_catd>(-1)) return nullptr;
    auto *catalog = new (std::nothrow) catalog_file{handle};
    if (catalog == nullptr) catclose(handle);
    return catalog;
}

const char *catalog_text(catalog_file *catalog, int set, int id) {
    if (catalog == nullptr) return nullptr;
    return catgets(catalog->handle, set, id, nullptr);
}

void close_catalog(catalog_file *catalog) {
    if (catalog == nullptr) return;
    catclose(catalog->handle);
    delete catalog;
}

}  // namespace msgcat
