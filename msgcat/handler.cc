// The exported message handler: a stack of added catalogs, newest first.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalog_file.h"
#include "message_text.h"
#include "msgcat.h"
#include "native_path.h"

namespace {

// All of the library's messages are in this set of a catalog.
constexpr int message_set = 1;

struct added_catalog {
    std::string path;  // native form, to recognise the same path again
    msgcat::catalog_file *file;
};

struct handler_state {
    std::vector<added_catalog> catalogs;  // oldest first
};

// Made by MsgHandlerInitFunction rather than at load time, so that nothing
// runs when the library is loaded or unloaded.
handler_state *state = nullptr;

std::vector<added_catalog>::iterator find_catalog(const std::string &path) {
    auto &catalogs = state->catalogs;
    for (auto it = catalogs.begin(); it != catalogs.end(); ++it)
        if (it->path == path) return it;
    return catalogs.end();
}

// The newest usable text of message id, or NULL.
const char *find_text(int id) {
    for (auto it = state->catalogs.rbegin(); it != state->catalogs.rend(); ++it) {
        const char *text = msgcat::catalog_text(it->file, message_set, id);
        // An unusable text counts as absent, so an older catalog may still serve.
        if (text != nullptr && msgcat::is_usable_text(text)) return text;
    }
    return nullptr;
}

}  // namespace

extern "C" {

int SVC_CALL MsgHandlerInitFunction(void) {
    if (state == nullptr) state = new (std::nothrow) handler_state;
    return state == nullptr ? MSGCAT_ERR_NO_MEMORY : MSGCAT_OK;
}

int SVC_CALL MsgHandlerDestroyFunction(void) {
    if (state == nullptr) return MSGCAT_OK;
    for (auto &catalog : state->catalogs) msgcat::close_catalog(catalog.file);
    delete state;
    state = nullptr;
    return MSGCAT_OK;
}

int SVC_CALL AddResourceFile(const char *path) {
    if (path == nullptr) return MSGCAT_ERR_ARGUMENT;
    if (state == nullptr) return MSGCAT_ERR_NOT_READY;
    try {
        const std::string native = osglue::native_path(path);
        if (native.empty()) return MSGCAT_ERR_OPEN;
        if (find_catalog(native) != state->catalogs.end()) return MSGCAT_OK;
        state->catalogs.reserve(state->catalogs.size() + 1);
        msgcat::catalog_file *file = msgcat::open_catalog(native.c_str());
        if (file == nullptr) return MSGCAT_ERR_OPEN;
        state->catalogs.push_back({native, file});
        return MSGCAT_OK;
    } catch (const std::bad_alloc &) {
        return MSGCAT_ERR_NO_MEMORY;
    }
}

int SVC_CALL RemoveResourceFile(const char *path) {
    if (path == nullptr) return MSGCAT_ERR_ARGUMENT;
    if (state == nullptr) return MSGCAT_ERR_NOT_ADDED;
    try {
        const auto found = find_catalog(osglue::native_path(path));
        if (found == state->catalogs.end()) return MSGCAT_ERR_NOT_ADDED;
        msgcat::close_catalog(found->file);
        state->catalogs.erase(found);
        return MSGCAT_OK;
    } catch (const std::bad_alloc &) {
        return MSGCAT_ERR_NO_MEMORY;
    }
}

int SVC_CALL FormatGenericMessage(int module, int language, unsigned int flags, int msg_id, va_list args, char **text) {
    if (text == nullptr) return MSGCAT_ERR_ARGUMENT;
    *text = nullptr;
    constexpr unsigned int required = MSGCAT_FLAG_VA_LIST | MSGCAT_FLAG_ALLOCATE;
    if (module != 0 || language != -1 || (flags & required) != required) return MSGCAT_ERR_ARGUMENT;
    if (state == nullptr) return MSGCAT_ERR_NOT_READY;

    const char *message = find_text(msg_id);
    if (message == nullptr) return MSGCAT_ERR_NO_MESSAGE;
    // Only a text with "%s" reads its argument: the list is never read further
    // than the caller filled it.
    const char *argument = msgcat::takes_argument(message) ? va_arg(args, const char *) : nullptr;

    char formatted[MSGCAT_TEXT_SIZE];
    const size_t length = msgcat::format_text(message, argument, formatted, sizeof formatted);
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) return MSGCAT_ERR_NO_MEMORY;
    std::memcpy(copy, formatted, length + 1);
    *text = copy;
    return MSGCAT_OK;
}

void SVC_CALL FreeGenericMessage(char *text) { std::free(text); }

}  // extern "C"
