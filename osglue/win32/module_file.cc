// Win32: the file behind a module, asked of the loader by an address inside
// it, then of the file system for its final path.
#include <windows.h>

#include <cstring>
#include <string_view>

#include "../platform.h"

namespace osglue {

const char native_separator = '\\';

namespace {

// The final path of an existing file: symbolic links and junctions on the way
// followed, as the file system resolves them when it opens the file. The path
// comes back as \\?\C:\... or \\?\UNC\server\share\...; written without that
// prefix (C:\..., \\server\share\...), as the loader names files. Returns its
// length, or 0 when the file cannot be opened or the path does not fit.
std::size_t final_path(const char *file, char *out, std::size_t size) {
    // Opened for no access at all, which needs no rights on the file; the
    // backup flag lets a folder be opened too.
    const HANDLE handle = CreateFileA(file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    char path[module_path_room];
    const DWORD length = GetFinalPathNameByHandleA(handle, path, static_cast<DWORD>(sizeof path),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= sizeof path) return 0;

    std::string_view text(path, length);
    std::string_view lead;
    if (text.starts_with("\\\\?\\UNC\\")) {
        text.remove_prefix(8);
        lead = "\\\\";
    } else if (text.starts_with("\\\\?\\")) {
        text.remove_prefix(4);
    }
    if (lead.size() + text.size() >= size) return 0;
    std::memcpy(out, lead.data(), lead.size());
    std::memcpy(out + lead.size(), text.data(), text.size());
    out[lead.size() + text.size()] = '\0';
    return lead.size() + text.size();
}

}  // namespace

std::size_t module_file_path(const void *address, char *out, std::size_t size) {
    if (address == nullptr) return 0;
    HMODULE module = nullptr;
    // The count of references is left alone: the caller asks about a module
    // that it is running in, or holds loaded itself.
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module)) return 0;

    // The loader's name is absolute, but it is the name the module was loaded
    // by, links and all. A path that does not fit comes back cut to the
    // buffer, filling it.
    static_assert(module_path_room <= MAXDWORD);
    char file[module_path_room];
    const DWORD length = GetModuleFileNameA(module, file, static_cast<DWORD>(sizeof file));
    if (length == 0 || length >= sizeof file) return 0;
    return final_path(file, out, size);
}

}  // namespace osglue
