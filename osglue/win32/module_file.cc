// Win32: the file behind a module, asked of the loader by an address inside it.
#include <windows.h>

#include <cstring>

#include "../platform.h"

namespace osglue {

const char native_separator = '\\';

std::size_t module_file_path(const void *address, char *out, std::size_t size) {
    if (address == nullptr) return 0;
    HMODULE module = nullptr;
    // The count of references is left alone: the caller asks about a module
    // that it is running in, or holds loaded itself.
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module)) return 0;

    // The loader's name is absolute: the name the module was loaded by, with
    // no link followed (a DLL is rarely installed behind one on Windows). A
    // path that does not fit comes back cut to the buffer, filling it.
    static_assert(module_path_room <= MAXDWORD);
    char file[module_path_room];
    const DWORD length = GetModuleFileNameA(module, file, static_cast<DWORD>(sizeof file));
    if (length == 0 || length >= sizeof file) return 0;
    if (length >= size) return 0;
    std::memcpy(out, file, length + 1);
    return length;
}

}  // namespace osglue
