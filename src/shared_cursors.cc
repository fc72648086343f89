#include "shared_cursors.h"

#include <cstring>
#include <string>
#include <vector>

#include "library_state.h"
#include "sizes.h"
#include "osglue.h"

namespace rowpipe {
namespace {

constexpr std::size_t kConfigRoom = 4097;  // the longest configuration a store reads, and its terminator

std::string_view bounded(const char *text, std::size_t size) { return {text, strnlen(text, size)}; }

// The plug-in of a configuration: the scheme before "://" names it, and
// rediss (TLS) is the Redis store's too.
bool plugin_of(std::string_view config, std::string &plugin) {
    const std::size_t end = config.find("://");
    if (end == std::string_view::npos || end == 0 || end > 16) return false;
    std::string scheme(config.substr(0, end));
    for (char c : scheme)
        if (c < 'a' || c > 'z') return false;
    if (scheme == "rediss") scheme = "redis";
    plugin = "rowpipe_store_" + scheme;
    return true;
}

template <typename F>
bool find_function(const char *name, F &function) {
    function = reinterpret_cast<F>(os_module_symbol(state.store_module, name));
    return function != nullptr;
}

int load_plugin(const std::string &plugin) {
    if (state.store_module) return IS_PIPE_OK;
    char dir[kCatalogPathSize];
    if (!os_get_module_dir_name(&state, dir, sizeof dir)) {
        set_store_error(IS_PIPE_OPEN_FAILED,
                        "cursor store: the library's own folder, where " + plugin + " would be, is not known");
        return IS_PIPE_OPEN_FAILED;
    }
    char reason[512];
    void *module = os_load_module(dir, plugin.c_str(), reason, sizeof reason);
    if (!module) {
        set_store_error(IS_PIPE_OPEN_FAILED, "cursor store: plug-in " + plugin + " cannot be loaded from " + dir +
                                                 " (" + reason + "); this build may have no such store");
        return IS_PIPE_OPEN_FAILED;
    }
    state.store_module = module;
    StoreFunctions &f = state.store_functions;
    if (!find_function("cstore_open", f.open) || !find_function("cstore_take", f.take) ||
        !find_function("cstore_rewind", f.rewind) || !find_function("cstore_close", f.close) ||
        !find_function("cstore_last_error", f.last_error) || !find_function("cstore_describe", f.describe)) {
        os_unload_module(module);
        state.store_module = nullptr;
        f = StoreFunctions{};
        set_store_error(IS_PIPE_OPEN_FAILED, "cursor store: plug-in " + plugin + " lacks a cstore_ function");
        return IS_PIPE_OPEN_FAILED;
    }
    return IS_PIPE_OK;
}

}  // namespace

void set_store_error(int code, std::string_view text) {
    const std::size_t length = std::min(text.size(), sizeof state.store_error - 1);
    std::memcpy(state.store_error, text.data(), length);
    state.store_error[length] = '\0';
    state.store_error_code = length > 0 ? code : 0;
}

bool shared_store_open() { return state.store != nullptr; }

const char *shared_store_description() { return state.store ? state.store_functions.describe(state.store) : ""; }

int open_shared_store() {
    set_store_error(0, "");
    char config[kConfigRoom];
    const long length = os_getenv(kCursorStoreVariable, config, sizeof config);
    if (length < 0) return IS_PIPE_OK;  // in-process cursors
    if (static_cast<std::size_t>(length) >= sizeof config) {
        set_store_error(IS_PIPE_OPEN_FAILED, "cursor store: ROWPIPE_CURSOR_STORE is longer than 4096 characters");
        return IS_PIPE_OPEN_FAILED;
    }
    try {
        std::string plugin;
        if (!plugin_of(config, plugin)) {
            set_store_error(IS_PIPE_OPEN_FAILED,
                            "cursor store: ROWPIPE_CURSOR_STORE must begin with a scheme such as redis://");
            return IS_PIPE_OPEN_FAILED;
        }
        if (int code = load_plugin(plugin); code != IS_PIPE_OK) return code;
        char reason[IS_PIPE_ERROR_TEXT_SIZE];
        cstore_handle *store = nullptr;
        if (state.store_functions.open(config, &store, reason, sizeof reason) != CSTORE_OK || !store) {
            set_store_error(IS_PIPE_OPEN_FAILED, std::string("cursor store: ") + reason);
            return IS_PIPE_OPEN_FAILED;
        }
        state.store = store;
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        set_store_error(IS_PIPE_OPEN_FAILED, "cursor store: out of memory");
        return IS_PIPE_OPEN_FAILED;
    }
    return IS_PIPE_OK;
}

void close_shared_store() {
    if (!state.store) return;
    state.store_functions.close(state.store);
    state.store = nullptr;
}

void rewind_shared_store() {
    if (!state.store) return;
    if (state.store_functions.rewind(state.store) == CSTORE_OK) return;
    try {
        set_store_error(IS_PIPE_NO_MEMORY, std::string("cursor store: IS_PIPE_Reset is still to be made: ") +
                                               state.store_functions.last_error(state.store));
    } catch (...) {  // the reason is lost; the rewind is still owed
        set_store_error(IS_PIPE_NO_MEMORY, "cursor store: IS_PIPE_Reset is still to be made");
    }
}

int append_shared_range_fragments(CursorContext &context, const char *scope, const UniqueItems &items, char *output) {
    if (!scope || !output) return IS_PIPE_BAD_ARGUMENT;
    set_store_error(0, "");
    OutputText out{output, std::strlen(output)};
    // (a) as in-process: the first descriptor seen for a key governs it.
    std::vector<PendingBlock> pending = find_cursors(context, scope, items);
    // (b) one round trip for every item that takes rows.
    std::vector<cstore_item> takes;
    std::vector<std::string> files;
    takes.reserve(pending.size());
    files.reserve(pending.size());
    for (const PendingBlock &p : pending) {
        if (!takes_rows(p)) continue;
        const param_descriptor &d = *p.cursor->descriptor;
        files.emplace_back(bounded(d.data_file, sizeof d.data_file));
        const BlockRequest request = block_request(context, *p.cursor, *p.item);
        cstore_item take{};
        take.scope = scope;
        take.first_row = request.first_row;
        take.row_count = request.row_count;
        take.block_size = request.block_size;
        take.limit_to_rows = request.limit_to_rows ? 1 : 0;
        takes.push_back(take);
    }
    for (std::size_t t = 0; t < takes.size(); ++t) takes[t].data_file = files[t].c_str();
    if (!takes.empty() && state.store_functions.take(state.store, takes.data(), takes.size()) != CSTORE_OK) {
        out.clear();
        set_store_error(IS_PIPE_NO_MEMORY,
                        std::string("cursor store: ") + state.store_functions.last_error(state.store));
        return IS_PIPE_NO_MEMORY;
    }
    int result = IS_PIPE_OK;
    std::size_t t = 0;
    for (PendingBlock &p : pending) {
        if (takes_rows(p)) {
            const cstore_item &take = takes[t++];
            switch (take.answer) {
                case CSTORE_TAKEN:
                    p.answer = {take.block == p.item->block_size ? BlockOutcome::kTaken : BlockOutcome::kClipped,
                                take.start_row, take.block};
                    p.cursor->next_row = take.start_row + take.block;
                    break;
                case CSTORE_OUT_OF_ROWS:
                    p.answer = {BlockOutcome::kOutOfRows, take.start_row, p.item->block_size};
                    break;
                case CSTORE_NEGATIVE:
                    p.answer = {BlockOutcome::kNegativeBlock, take.start_row, p.item->block_size};
                    break;
                default: {  // CSTORE_ROW_COUNT
                    const param_descriptor &d = *p.item->descriptor;
                    set_store_error(IS_PIPE_BAD_ARGUMENT,
                                    "cursor store: parameter " + std::string(bounded(d.name, sizeof d.name)) +
                                        ": the shared cursor of " + take.data_file +
                                        " was made with another row count than this controller's " +
                                        std::to_string(take.row_count) + " (the controllers see different data)");
                    p.code = IS_PIPE_BAD_ARGUMENT;
                    break;
                }
            }
        }
        // (c) as in-process.
        if (int code = append_fragment(context, p, out); code != IS_PIPE_OK) result = code;
    }
    return result;
}

}  // namespace rowpipe
