/*
 * Loads and searches DLLs through the Windows API behind plain void pointers, and works out where
 * the program's own DLLs lie. A handle from module_open serves module_symbol until module_close
 * releases it.
 */
#include <windows.h>
#include <stdlib.h>

#include <vector>

#include "../module.h"

namespace rowpipe_examine {

void *module_open(const std::filesystem::path &path, std::string &error) {
    HMODULE handle = LoadLibraryW(path.c_str());
    // The error code is read right after the failed load, before another API call can change it;
    // on success error is left as it was.
    if (handle == nullptr) error = "Windows error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(handle);
}

void *module_symbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void module_close(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

void *module_dependency_symbol(void *, const char *dependency, const char *name) {
    // The DLL the library imports is loaded once per process under its name.
    HMODULE module = GetModuleHandleA(("lib" + std::string(dependency) + ".dll").c_str());
    // GetModuleHandleA neither loads the DLL nor adds a reference, so null means it is not loaded
    // and there is nothing to release.
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(module, name));
}

std::optional<std::filesystem::path> installed_library() {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return std::nullopt;
        // A result equal to the buffer size means the path was cut, so the buffer doubles, from
        // 260 to 520 characters and on, until it fits.
        if (n < name.size()) break;
        name.resize(name.size() * 2);
    }
    // Windows finds DLLs in the program's own folder, so they are installed there.
    return std::filesystem::path(name.data()).parent_path() / "rowpipe.dll";
}

std::string installed_library_help() { return "rowpipe.dll in this program's folder"; }

std::filesystem::path plugin_file(const std::filesystem::path &folder, const std::string &name) {
    return folder / (name + ".dll");
}

}  // namespace rowpipe_examine
