// Win32: environment variables and loadable modules.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "../platform.h"
#include "osglue.h"

extern "C" long SVC_CALL os_getenv(const char *name, char *out, size_t size) {
    if (out != nullptr && size >= 1) out[0] = '\0';
    if (name == nullptr) return -1;
    char probe[1];
    // With too small a buffer the answer is the room needed, terminator
    // included; 0 with ERROR_ENVVAR_NOT_FOUND means unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableA(name, probe, 0);
    if (needed == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? -1 : 0;
    const size_t length = needed - 1;
    if (out != nullptr && length < size) {
        const DWORD got = GetEnvironmentVariableA(name, out, static_cast<DWORD>(std::min<size_t>(size, MAXDWORD)));
        if (got != length) {  // changed between the two calls
            out[0] = '\0';
            return got == 0 ? -1 : static_cast<long>(got);
        }
    }
    return static_cast<long>(length);
}

extern "C" long SVC_CALL os_env_names(const char *prefix, char *out, size_t size) {
    if (out != nullptr && size >= 1) out[0] = '\0';
    if (prefix == nullptr) return -1;
    char *block = GetEnvironmentStringsA();
    if (block == nullptr) return 0;
    std::string names;
    try {
        // NAME=VALUE texts one after another, ended by an empty one; names
        // that begin with '=' are the shell's drive folders.
        for (const char *entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
            if (entry[0] == '=') continue;
            const char *equals = std::strchr(entry, '=');
            const size_t length = equals ? static_cast<size_t>(equals - entry) : std::strlen(entry);
            if (!osglue::name_has_prefix(entry, length, prefix)) continue;
            names.append(entry, length).push_back('\n');
        }
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        FreeEnvironmentStringsA(block);
        return -1;
    }
    FreeEnvironmentStringsA(block);
    if (out != nullptr && names.size() < size) std::memcpy(out, names.c_str(), names.size() + 1);
    return static_cast<long>(names.size());
}

namespace osglue {

const char module_file_prefix[] = "";
const char module_file_suffix[] = ".dll";

void *load_module_file(const char *file, char *error, std::size_t error_size) {
    HMODULE module = LoadLibraryExA(file, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "LoadLibrary failed with error %lu", GetLastError());
        write_error(text, error, error_size);
    }
    return reinterpret_cast<void *>(module);
}

}  // namespace osglue

extern "C" void *SVC_CALL os_module_symbol(void *module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

extern "C" void SVC_CALL os_unload_module(void *module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}
