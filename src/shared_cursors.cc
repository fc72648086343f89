#include "shared_cursors.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "library_state.h"
#include "sizes.h"
#include "osglue.h"

namespace rowpipe {
namespace {

constexpr std::size_t kConfigRoom = CSTORE_MAX_CONFIG_LENGTH + 1;

// The environment variables that rowpipe reads: a name close to the store's
// variable that is one of these is no misspelling of it.
constexpr std::string_view kKnownVariables[] = {
    CSTORE_VARIABLE,
    "ROWPIPE_COUNT_THREADS",
    "ROWPIPE_LIBRARY",
    "ROWPIPE_PROGRESS_DELAY_MS",
    "ROWPIPE_STORE_ADMIN_PASSWORD",
};
constexpr char kCursorStoreVariable[] = CSTORE_VARIABLE;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Levenshtein distance of a and b, compared without case.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Whether name (after the ROWPIPE_ prefix) looks meant for CURSOR_STORE:
// within two edits of it once underscores are dropped, or made only of words
// within one edit of CURSOR and STORE (ROWPIPE_STORE, ROWPIPE_CURSOR_STOR).
bool near_store_variable(std::string_view rest) {
    std::string joined;
    for (char c : rest)
        if (c != '_') joined += c;
    if (edit_distance(joined, "CURSORSTORE") <= 2) return true;
    bool any = false;
    for (std::size_t at = 0; at <= rest.size();) {
        std::size_t end = rest.find('_', at);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view word = rest.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (edit_distance(word, "CURSOR") > 1 && edit_distance(word, "STORE") > 1) return false;
        any = true;
    }
    return any;
}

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

std::string misspelled_store_variable(std::string_view names) {
    constexpr std::string_view kPrefix = "ROWPIPE_";
    for (std::size_t at = 0; at < names.size();) {
        std::size_t end = names.find('\n', at);
        if (end == std::string_view::npos) end = names.size();
        const std::string_view name = names.substr(at, end - at);
        at = end + 1;
        if (name.size() <= kPrefix.size()) continue;
        const bool known = std::any_of(std::begin(kKnownVariables), std::end(kKnownVariables),
                                       [&](std::string_view k) { return k == name; });
        if (!known && near_store_variable(name.substr(kPrefix.size()))) return std::string(name);
    }
    return "";
}

namespace {

// IS_PIPE_OPEN_FAILED when the environment sets a misspelling of the
// store's variable (and not the variable), else IS_PIPE_OK.
int refuse_misspelled_variable() {
    try {
        std::string names(1024, '\0');
        long needed = os_env_names("ROWPIPE_", names.data(), names.size());
        if (needed >= static_cast<long>(names.size())) {
            names.assign(static_cast<std::size_t>(needed) + 1, '\0');
            needed = os_env_names("ROWPIPE_", names.data(), names.size());
        }
        if (needed < 0 || needed >= static_cast<long>(names.size())) return IS_PIPE_OK;
        names.resize(static_cast<std::size_t>(needed));
        const std::string seen = misspelled_store_variable(names);
        if (seen.empty()) return IS_PIPE_OK;
        set_store_error(IS_PIPE_OPEN_FAILED, "cursor store: the environment sets " + seen + " but not " +
                                                 kCursorStoreVariable + "; a misspelled " + kCursorStoreVariable +
                                                 " would give this controller rows that others get: name it " +
                                                 kCursorStoreVariable + ", or unset " + seen);
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        set_store_error(IS_PIPE_OPEN_FAILED, "cursor store: out of memory");
    }
    return IS_PIPE_OPEN_FAILED;
}

}  // namespace

int open_shared_store() {
    set_store_error(0, "");
    char config[kConfigRoom];
    const long length = os_getenv(kCursorStoreVariable, config, sizeof config);
    if (length < 0) {
        // Unset. A variable meant for it but misspelled would otherwise give
        // each controller its own rows without a word.
        return refuse_misspelled_variable();
    }
    try {
        if (static_cast<std::size_t>(length) >= sizeof config) {
            set_store_error(IS_PIPE_OPEN_FAILED, std::string("cursor store: ") + kCursorStoreVariable +
                                                     " is longer than " + std::to_string(CSTORE_MAX_CONFIG_LENGTH) +
                                                     " characters");
            return IS_PIPE_OPEN_FAILED;
        }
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

namespace {

// Whether the store's answer to take is one that the in-process cursors
// could give for its descriptor: a block's answer, a block no
// larger than asked that starts at or after the first row, and ends by the
// row count under the row limit and by the last row.
bool fits_descriptor(const cstore_item &take) {
    const long long start = take.start_row, end = static_cast<long long>(take.start_row) + take.block - 1;
    switch (take.answer) {
        case CSTORE_TAKEN:
            if (take.block < 0 || take.block > take.block_size || start < take.first_row) return false;
            if (take.block > 0 && end > kLastRowNumber) return false;
            if (take.limit_to_rows && take.row_count >= 0 && take.block > 0 &&
                end > static_cast<long long>(take.first_row) + take.row_count - 1)
                return false;
            return true;
        case CSTORE_OUT_OF_ROWS:
        case CSTORE_NEGATIVE:
            return start >= take.first_row;
        default:  // CSTORE_NOT_TAKEN comes only beside a refusal, answered before
            return false;
    }
}

std::string parameter_name(const param_item &item) {
    return std::string(bounded(item.descriptor->name, sizeof item.descriptor->name));
}

}  // namespace

int append_shared_range_fragments(CursorContext &context, const char *scope, const UniqueItems &items, char *output) {
    if (!scope || !output) return IS_PIPE_BAD_ARGUMENT;
    set_store_error(0, "");
    OutputText out{output, std::strlen(output)};
    // (a) as in-process: the first descriptor seen for a key governs it.
    std::vector<PendingBlock> pending = find_cursors(context, scope, items);
    // (b) one round trip for every item that takes rows.
    std::vector<cstore_item> takes;
    std::vector<std::string> files;
    std::vector<const PendingBlock *> taking;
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
        taking.push_back(&p);
    }
    for (std::size_t t = 0; t < takes.size(); ++t) takes[t].data_file = files[t].c_str();
    if (!takes.empty() && state.store_functions.take(state.store, takes.data(), takes.size()) != CSTORE_OK) {
        out.clear();
        set_store_error(IS_PIPE_NO_MEMORY,
                        std::string("cursor store: ") + state.store_functions.last_error(state.store));
        return IS_PIPE_NO_MEMORY;
    }
    // A store-only refusal took nothing of any item: the request is refused
    // as a whole, so that one controller with other data cannot use up the
    // rows of the others' parameters.
    for (std::size_t t = 0; t < takes.size(); ++t) {
        const cstore_item &take = takes[t];
        if (take.answer != CSTORE_ROW_COUNT && take.answer != CSTORE_FIRST_ROW) continue;
        out.clear();
        const std::string name = parameter_name(*taking[t]->item);
        set_store_error(
            IS_PIPE_BAD_ARGUMENT,
            take.answer == CSTORE_ROW_COUNT
                ? "cursor store: parameter " + name + ": the shared cursor of " + take.data_file +
                      " was made with another row count than this controller's " + std::to_string(take.row_count) +
                      " (the controllers see different data); no parameter of the request took a row"
                : "cursor store: parameter " + name + ": the shared cursors of " + take.data_file +
                      " were made with other first rows than this controller's " + std::to_string(take.first_row) +
                      " (the controllers' settings differ); no parameter of the request took a row");
        return IS_PIPE_BAD_ARGUMENT;
    }
    // Nothing of a store's answer is handed out unless all of it fits: a
    // value written into the namespace by anything but rowpipe must not
    // become rows that the in-process cursors could never give.
    for (std::size_t t = 0; t < takes.size(); ++t) {
        const cstore_item &take = takes[t];
        if (fits_descriptor(take)) continue;
        out.clear();
        set_store_error(IS_PIPE_NO_MEMORY,
                        "cursor store: the store answered rows " + std::to_string(take.start_row) + " to " +
                            std::to_string(static_cast<long long>(take.start_row) + take.block - 1) + " (answer " +
                            std::to_string(take.answer) + ") for parameter " + parameter_name(*taking[t]->item) +
                            ", which its data file (first row " + std::to_string(take.first_row) + ", row count " +
                            std::to_string(take.row_count) + ", block " + std::to_string(take.block_size) +
                            ") cannot give: the namespace was changed by something other than rowpipe; the request "
                            "is refused");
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
                default:  // CSTORE_NEGATIVE
                    p.answer = {BlockOutcome::kNegativeBlock, take.start_row, p.item->block_size};
                    break;
            }
        }
        // (c) as in-process.
        if (int code = append_fragment(context, p, out); code != IS_PIPE_OK) result = code;
    }
    return result;
}

}  // namespace rowpipe
