// POSIX: environment variables and loadable modules.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osglue.h"

namespace {

void write_error(const char *text, char *error, size_t error_size) {
    if (error == nullptr || error_size == 0) return;
    const size_t length = std::min(std::strlen(text), error_size - 1);
    std::memcpy(error, text, length);
    error[length] = '\0';
}

// ASCII letters compared without case: Windows' names ignore it, and a
// POSIX name that differs only in case is a misspelling too.
bool starts_with_prefix(const char *name, std::size_t name_length, const char *prefix) {
    const std::size_t length = std::strlen(prefix);
    if (name_length < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (upper(name[i]) != upper(prefix[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" long SVC_CALL os_getenv(const char *name, char *out, size_t size) {
    if (out != nullptr && size >= 1) out[0] = '\0';
    if (name == nullptr) return -1;
    const char *value = std::getenv(name);
    if (value == nullptr) return -1;
    const size_t length = std::strlen(value);
    if (out != nullptr && length < size) std::memcpy(out, value, length + 1);
    return static_cast<long>(length);
}

extern char **environ;

extern "C" long SVC_CALL os_env_names(const char *prefix, char *out, size_t size) {
    if (out != nullptr && size >= 1) out[0] = '\0';
    if (prefix == nullptr) return -1;
    std::string names;
    try {
        for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const char *equals = std::strchr(*entry, '=');
            const size_t length = equals ? static_cast<size_t>(equals - *entry) : std::strlen(*entry);
            if (!starts_with_prefix(*entry, length, prefix)) continue;
            names.append(*entry, length).push_back('\n');
        }
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        return -1;
    }
    if (out != nullptr && names.size() < size) std::memcpy(out, names.c_str(), names.size() + 1);
    return static_cast<long>(names.size());
}

extern "C" void *SVC_CALL os_load_module(const char *dir, const char *name, char *error, size_t error_size) {
    write_error("", error, error_size);
    if (dir == nullptr || name == nullptr) {
        write_error("no module folder or name", error, error_size);
        return nullptr;
    }
    std::string file;
    try {
        file.append(dir).append("/lib").append(name).append(".so");
    } catch (...) {
        write_error("out of memory", error, error_size);
        return nullptr;
    }
    // RTLD_LOCAL: the module's own dependencies (its client library) stay
    // out of the caller's symbol space.
    void *module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *reason = dlerror();
        write_error(reason != nullptr ? reason : "the module could not be loaded", error, error_size);
    }
    return module;
}

extern "C" void *SVC_CALL os_module_symbol(void *module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

extern "C" void SVC_CALL os_unload_module(void *module) {
    if (module != nullptr) dlclose(module);
}
