// Win32: environment variables and loadable modules.
#include <windows.h>

#include <algorithm>
#include <cstdio>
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

}  // namespace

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

extern "C" void *SVC_CALL os_load_module(const char *dir, const char *name, char *error, size_t error_size) {
    write_error("", error, error_size);
    if (dir == nullptr || name == nullptr) {
        write_error("no module folder or name", error, error_size);
        return nullptr;
    }
    std::string file;
    try {
        file.append(dir).append("\\").append(name).append(".dll");
    } catch (...) {
        write_error("out of memory", error, error_size);
        return nullptr;
    }
    HMODULE module = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "LoadLibrary failed with error %lu", GetLastError());
        write_error(text, error, error_size);
    }
    return reinterpret_cast<void *>(module);
}

extern "C" void *SVC_CALL os_module_symbol(void *module, const char *name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

extern "C" void SVC_CALL os_unload_module(void *module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}
