// POSIX: environment variables and loadable modules.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../platform.h"
#include "osglue.h"

// The return value tells the cases apart: -1 for unset, 0 for set but empty, otherwise the full
// length. The length is returned even when the value was not copied, so callers must compare it
// with size.
extern "C" long SVC_CALL os_getenv(const char *name, char *out, size_t size) {
    if (out != nullptr && size >= 1) out[0] = '\0';
    if (name == nullptr) return -1;
    const char *value = std::getenv(name);
    if (value == nullptr) return -1;
    const size_t length = std::strlen(value);
    if (out != nullptr && length < size) std::memcpy(out, value, length + 1);
    return static_cast<long>(length);
}

// POSIX leaves the declaration of environ to the program.
extern char **environ;

extern "C" long SVC_CALL os_env_names(const char *prefix, char *out, size_t size) {
    if (out != nullptr && size >= 1) out[0] = '\0';
    if (prefix == nullptr) return -1;
    std::string names;
    try {
        // environ can itself be null, for instance after clearenv, so it is checked along with the
        // null entry that ends the list.
        for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const char *equals = std::strchr(*entry, '=');
            // An entry without '=' counts as a name in full.
            const size_t length = equals ? static_cast<size_t>(equals - *entry) : std::strlen(*entry);
            if (!osglue::name_has_prefix(*entry, length, prefix)) continue;
            // Each name ends with a newline, the last one too: AB=1 and AC=2 with prefix "A" give
            // "AB\nAC\n", length 6.
            names.append(*entry, length).push_back('\n');
        }
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        return -1;
    }
    // The list is copied whole or not at all, so a caller never sees a name cut in half.
    if (out != nullptr && names.size() < size) std::memcpy(out, names.c_str(), names.size() + 1);
    return static_cast<long>(names.size());
}

namespace osglue {

// The extern declarations in platform.h give these constants external linkage; a const at
// namespace scope would otherwise be private to this source.
const char module_file_prefix[] = "lib";
const char module_file_suffix[] = ".so";

void *load_module_file(const char *file, char *error, std::size_t error_size) {
    // RTLD_LOCAL: the module's own dependencies (its client library) stay
    // out of the caller's symbol space.
    void *module = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror clears its message when read, so the pointer is kept rather than calling it
        // twice.
        const char *reason = dlerror();
        write_error(reason != nullptr ? reason : "the module could not be loaded", error, error_size);
    }
    return module;
}

}  // namespace osglue

extern "C" void *SVC_CALL os_module_symbol(void *module, const char *name) {
    // The null handle must be stopped here: glibc takes it as RTLD_DEFAULT and would search the
    // whole program.
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

extern "C" void SVC_CALL os_unload_module(void *module) {
    // Function pointers obtained through os_module_symbol must not be used once the module is
    // unloaded.
    if (module != nullptr) dlclose(module);
}
