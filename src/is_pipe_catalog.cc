// The message catalog and the error text of result codes.
#include "is_pipe_catalog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "is_pipe.h"
#include "is_pipe_state.h"
#include "msgcat.h"
#include "osglue.h"
#include "sizes.h"

namespace rowpipe {
namespace {

constexpr unsigned kFormatFlags = MSGCAT_FLAG_VA_LIST | MSGCAT_FLAG_ALLOCATE;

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

// Used when the catalog has no text: the library is closed, or its catalog
// is missing or damaged. Only the out-of-rows text takes the name.
const char *builtin_error_text(int code) {
    switch (code) {
        case IS_PIPE_OK:
            return "IS_PIPE_OK (4000): the request succeeded";
        case IS_PIPE_NO_RUN_LOGIC:
            return "IS_PIPE_NO_RUN_LOGIC (4001): the run-time settings name no run-logic file, so the iterations "
                   "that the unique data sustains cannot be worked out";
        case IS_PIPE_OPEN_FAILED:
            return "IS_PIPE_OPEN_FAILED (4002): a table of the library cannot be opened; the library stays closed";
        case IS_PIPE_NO_MEMORY:
            return "IS_PIPE_NO_MEMORY (4003): memory ran short; a parameter without a row cursor got no rows";
        case IS_PIPE_BAD_ARGUMENT:
            return "IS_PIPE_BAD_ARGUMENT (4004): a required argument is missing or unusable (a missing text or "
                   "buffer, a vuser count or duration of 0, a parameter without description or with a negative "
                   "block, or no vuser count recorded for per-vuser-count planning)";
        case IS_PIPE_OUT_OF_ROWS:
            return "IS_PIPE_OUT_OF_ROWS (4005): parameter \"%s\" has no rows left: its data file is used up, or its "
                   "rows would be numbered past 2147483646";
        case IS_PIPE_NOT_OPEN:
            return "IS_PIPE_NOT_OPEN (4006): the library is not open";
        case IS_PIPE_SERVICE_WARNING_1:
            return "IS_PIPE_SERVICE_WARNING_1 (4007): every unique parameter got its rows, but a data file could not "
                   "be read: its row count is unknown and its rows are not limited";
        case IS_PIPE_SERVICE_WARNING_2:
            return "IS_PIPE_SERVICE_WARNING_2 (4008): parameter sections with unusable settings were left out and "
                   "got no rows; every other unique parameter got its rows";
        case IS_PIPE_TEST_INFO_FAILED:
            return "IS_PIPE_TEST_INFO_FAILED (4009): the script's parameters could not be read";
        case IS_PIPE_ALREADY_OPEN:
            return "IS_PIPE_ALREADY_OPEN (4010): the library is already open; nothing was changed";
        case IS_PIPE_SERVICE_FAILED:
            return "IS_PIPE_SERVICE_FAILED (4011): the script service could not be started, or the library is not "
                   "open";
        case IS_PIPE_NO_PACING:
            return "IS_PIPE_NO_PACING (4013): a duration was given, but the pacing gives no pace to work out the "
                   "iterations";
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
        return IS_PIPE_OK;
    }
    if (const char *builtin = builtin_error_text(code)) {
        write_builtin_text(builtin, state.cursors.exhausted_param_name, text);
    } else {
        std::snprintf(text, IS_PIPE_ERROR_TEXT_SIZE, "unknown result code %d", code);
    }
    return IS_PIPE_OK;
}

}  // extern "C"
