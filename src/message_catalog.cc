// The message catalog and the error text of result codes.
#include "message_catalog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "is_pipe.h"
#include "library_state.h"
#include "msgcat.h"
#include "osglue.h"
#include "result_code_list.h"
#include "sizes.h"

namespace rowpipe {
namespace {

constexpr unsigned kFormatFlags = MSGCAT_FORMAT_FLAGS;

static_assert(IS_PIPE_CATALOG_UNREADABLE == MSGCAT_ERR_OPEN && IS_PIPE_CATALOG_NO_MEMORY == MSGCAT_ERR_NO_MEMORY,
              "the catalog codes of IS_PIPE_init are the catalog's own");

// The catalog is dat/is_m in the parent of the library's own directory.
// Written with backslashes like every path the library builds; the catalog
// layer maps them to the platform's separator. Empty when the library's own
// directory is unknown: a relative path would take the catalog from the
// caller's working directory, where anyone may have planted one.
std::string catalog_path() {
    char module_dir[kCatalogPathSize];
    char parent[kCatalogPathSize];
    if (!os_get_module_dir_name(&state, module_dir, sizeof module_dir) || module_dir[0] == '\0') return {};
    if (!os_get_dir_name(module_dir, parent, sizeof parent)) return {};
    std::string path(parent);
    path.append("\\dat\\is_m");
    return path;
}

}  // namespace

int open_message_catalog() {
    if (int code = MsgHandlerInitFunction(); code != 0) return code;
    const std::string path = catalog_path();
    if (path.empty()) return IS_PIPE_CATALOG_UNREADABLE;
    if (int code = AddResourceFile(path.c_str()); code != 0) return code;
    return IS_PIPE_OK;
}

int close_message_catalog() {
    const std::string path = catalog_path();
    // Nothing was added without a path; the handler stays as after a failed add.
    if (path.empty()) return IS_PIPE_CATALOG_UNREADABLE;
    if (int code = RemoveResourceFile(path.c_str()); code != 0) return code;
    MsgHandlerDestroyFunction();
    return IS_PIPE_OK;
}

char *format_message(int message_id, ...) {
    char *text = nullptr;
    va_list args;
    va_start(args, message_id);
    FormatGenericMessage(0, -1, kFormatFlags, message_id, args, &text);
    va_end(args);
    return text;
}

#define ROWPIPE_CHECK_CODE(name, value, text) static_assert(name == value, #name " is " #value);
ROWPIPE_RESULT_CODES(ROWPIPE_CHECK_CODE)
#undef ROWPIPE_CHECK_CODE

// Used when the catalog has no text: the library is closed, or its catalog
// is missing or damaged. Each text begins with the code's name and value.
const char *builtin_error_text(int code) {
    switch (code) {
#define ROWPIPE_BUILTIN_TEXT(name, value, text) \
    case value:                                 \
        return #name " (" #value "): " text;
        ROWPIPE_RESULT_CODES(ROWPIPE_BUILTIN_TEXT)
#undef ROWPIPE_BUILTIN_TEXT
        default:
            return nullptr;
    }
}

namespace {

// Copies a built-in text into out (IS_PIPE_ERROR_TEXT_SIZE bytes), its one
// "%s" replaced by name; by hand, so that no text is ever a format.
void write_builtin_text(std::string_view builtin, const char *name, char *out) {
    std::size_t length = 0;
    auto put = [&](std::string_view piece) {
        const std::size_t n = std::min<std::size_t>(piece.size(), IS_PIPE_ERROR_TEXT_SIZE - 1 - length);
        std::memcpy(out + length, piece.data(), n);
        length += n;
    };
    if (const auto at = builtin.find("%s"); at != std::string_view::npos) {
        put(builtin.substr(0, at));
        put({name, strnlen(name, kPathSize - 1)});
        put(builtin.substr(at + 2));
    } else {
        put(builtin);
    }
    out[length] = '\0';
}

}  // namespace
}  // namespace rowpipe

using namespace rowpipe;

extern "C" {

IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Get_Error_String(int code, char *text) {
    if (!text) return IS_PIPE_BAD_ARGUMENT;
    char *formatted = format_message(code, static_cast<const char *>(state.cursors.exhausted_param_name));
    if (formatted) {
        const std::size_t length = strnlen(formatted, IS_PIPE_ERROR_TEXT_SIZE - 1);
        std::memcpy(text, formatted, length);
        text[length] = '\0';
        FreeGenericMessage(formatted);
    } else if (const char *builtin = builtin_error_text(code)) {
        write_builtin_text(builtin, state.cursors.exhausted_param_name, text);
    } else {
        std::snprintf(text, IS_PIPE_ERROR_TEXT_SIZE, "unknown result code %d", code);
    }
    // With shared cursors, what failed in the store for this code leads,
    // and the code's own text follows it: the cause is what a reader needs.
    if (state.store_error_code != 0 && state.store_error_code == code) {
        char generic[IS_PIPE_ERROR_TEXT_SIZE];
        std::memcpy(generic, text, IS_PIPE_ERROR_TEXT_SIZE);
        const auto put = [&](std::size_t at, const char *part) {
            const std::size_t length = std::min(std::strlen(part), IS_PIPE_ERROR_TEXT_SIZE - 1 - at);
            std::memcpy(text + at, part, length);
            return at + length;
        };
        std::size_t at = put(0, state.store_error);
        at = put(at, " (");
        at = put(at, generic);
        at = put(at, ")");
        text[at] = '\0';
    }
    return IS_PIPE_OK;
}

}  // extern "C"
