#include <windows.h>
#include <stdlib.h>

#include <vector>

#include "../module.h"

namespace rowpipe_cli {

void *module_open(const std::filesystem::path &path, std::string &error) {
    HMODULE handle = LoadLibraryW(path.c_str());
    if (handle == nullptr) error = "Windows error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(handle);
}

void *module_symbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void module_close(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

std::optional<std::filesystem::path> installed_library() {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return std::nullopt;
        if (n < name.size()) break;
        name.resize(name.size() * 2);
    }
    // Windows finds DLLs in the program's own folder, so they are installed there.
    return std::filesystem::path(name.data()).parent_path() / "rowpipe.dll";
}

std::string installed_library_help() { return "rowpipe.dll in this program's folder"; }

void unset_environment_variable(const char *name) {
    // Both the process's environment block, which the library reads, and
    // the C runtime's copy.
    SetEnvironmentVariableA(name, nullptr);
    _putenv_s(name, "");
}

}  // namespace rowpipe_cli
