/*
 * Serves a script's test information from a table in the library state and asks the script service
 * only on a miss. The shorter lookup builds the key and hands over to the keyed one. An entry in
 * the table owns the service's list, and free_cached_test_info releases both.
 */
#include "test_info_cache.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

#include "row_cursors.h"
#include "library_state.h"
#include "scriptsvc.h"

namespace rowpipe {

bool get_cached_test_info(const char *script_file, const char *config_file, const std::string &script_key,
                          const CachedTestInfo **info, int *service_code) {
    if (!library_is_open()) return false;
    // A hit reports code 0, so a service warning reaches only the call that fetched the list.
    if (auto *cached = static_cast<CachedTestInfo *>(ht_get(state.test_info_cache, script_key.c_str()))) {
        *info = cached;
        *service_code = 0;
        return true;
    }
    ll_list *fetched = nullptr;
    const int code = tsvc_get_test_info(script_file, config_file, &fetched);
    // The two warning codes still go on to be cached; other nonzero codes leave info and
    // service_code unwritten.
    if (code != 0 && code != TSVC_WARNING_1 && code != TSVC_WARNING_2) return false;
    auto *entry = new (std::nothrow) CachedTestInfo{fetched, {}};
    // Information the cache does not own would be fetched again by every
    // request and never released; give it back and report the failure.
    try {
        if (entry) entry->unique = collect_unique_items(fetched);
    } catch (const std::bad_alloc &) {
        delete entry;
        entry = nullptr;
    }
    // Deleting an entry does not release its list, hence the separate call.
    if (!entry || ht_add(state.test_info_cache, script_key.c_str(), entry) != 0) {
        delete entry;
        tsvc_free_test_info(fetched);
        return false;
    }
    *info = entry;
    *service_code = code;
    return true;
}

void make_script_key(const char *script_file, const char *config_file, std::string &key) {
    char digits[24];
    const std::size_t script_length = std::strlen(script_file);
    const auto end = std::to_chars(digits, digits + sizeof digits, script_length).ptr;
    const std::string_view length(digits, static_cast<std::size_t>(end - digits));
    key.clear();
    key.reserve(length.size() + 1 + script_length + std::strlen(config_file));
    // The paths "a" and "bc" give "1:abc", while "ab" and "c" give "2:abc".
    key.append(length);
    key.push_back(':');
    key.append(script_file);
    key.append(config_file);
}

bool get_cached_test_info(const char *script_file, const char *config_file, const CachedTestInfo **info,
                          int *service_code) {
    if (!library_is_open()) return false;
    std::string script_key;
    make_script_key(script_file, config_file, script_key);
    return get_cached_test_info(script_file, config_file, script_key, info, service_code);
}

void SVC_CALL free_cached_test_info(void *value) {
    auto *info = static_cast<CachedTestInfo *>(value);
    // The list goes first, because its pointer is read from info.
    tsvc_free_test_info(info->list);
    delete info;
}

}  // namespace rowpipe
