// Win32: the catalog is the message source itself (the text that gencat
// compiles on POSIX), read and parsed when it is added. Both platforms thus
// take their texts from the one source file in the repository.
#include "../catalog_file.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "../message_source.h"

namespace msgcat {

struct catalog_file {
    std::vector<source_message> messages;  // ordered by set, then id
};

namespace {

// Whole file at path into text; false when it cannot be read.
bool read_file(const char *path, std::string &text) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileType(file) == FILE_TYPE_DISK;
    text.clear();
    char block[16384];
    while (ok) {
        DWORD got = 0;
        ok = ReadFile(file, block, sizeof block, &got, nullptr) != 0;
        if (!ok || got == 0) break;
        text.append(block, got);
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

catalog_file *open_catalog(const char *path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    try {
        std::string source;
        if (!read_file(path, source)) return nullptr;
        // Message source is text: a NUL byte says this is something else, such
        // as a catalog compiled by gencat elsewhere.
        if (source.find('\0') != std::string::npos) return nullptr;
        // Files written on Windows end their lines with CR LF.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < source.size(); ++i)
            if (source[i] != '\r' || i + 1 == source.size() || source[i + 1] != '\n') source[kept++] = source[i];
        source.resize(kept);
        // Lines that cannot be read are left out, as gencat leaves them out of
        // the catalogs it compiles, so one source gives the same texts on both
        // platforms.
        return new catalog_file{parse_catalog_source(source).messages};
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

const char *catalog_text(catalog_file *catalog, int set, int id) {
    if (catalog == nullptr) return nullptr;
    const auto &messages = catalog->messages;
    const auto found = std::lower_bound(
        messages.begin(), messages.end(), std::pair(set, id),
        [](const source_message &m, const std::pair<int, int> &key) { return std::pair(m.set, m.id) < key; });
    if (found == messages.end() || found->set != set || found->id != id) return nullptr;
    return found->text.c_str();
}

void close_catalog(catalog_file *catalog) { delete catalog; }

}  // namespace msgcat
