// The C interface of scriptsvc. No exception crosses it.
#include "scriptsvc.h"

#include <cstring>
#include <new>
#include <string_view>

#include "settings_cache.h"
#include "test_info_loader.h"

namespace {

struct Service {
    bool started = false;
    scriptsvc::SettingsCache cache;
};

Service &service() {
    static Service s;
    return s;
}

int write_text(std::string_view text, char *out, int size) {
    const std::size_t n =
        text.size() < static_cast<std::size_t>(size - 1) ? text.size() : static_cast<std::size_t>(size - 1);
    std::memmove(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" {

SCRIPTSVC_API int SVC_CALL tsvc_init(int) {
    Service &s = service();
    if (s.started) return TSVC_INIT_WARNING;
    s.started = true;
    return 0;
}

SCRIPTSVC_API int SVC_CALL tsvc_close(void) {
    Service &s = service();
    s.cache.clear();
    s.started = false;
    return 0;
}

SCRIPTSVC_API int SVC_CALL tsvc_get_test_info(const char *script_file, const char *config_file, ll_list **list) {
    if (list != nullptr) *list = nullptr;
    if (script_file == nullptr || config_file == nullptr || list == nullptr) return TSVC_ERR_ARGUMENT;
    try {
        return scriptsvc::load_test_info(service().cache, script_file, list);
    } catch (...) {
        // Only allocations throw here (std::bad_alloc, or a length_error of
        // a text too long to hold).
        return TSVC_ERR_NO_MEMORY;
    }
}

SCRIPTSVC_API int SVC_CALL tsvc_free_test_info(ll_list *list) {
    scriptsvc::free_test_info(list);
    return 0;
}

SCRIPTSVC_API int SVC_CALL tsvc_get_usr_param(const char *path, const char *section, const char *key,
                                              const char *default_value, char *out, int size) {
    if (out == nullptr || size < 1) return 0;
    // Read before out is written: the default may live in out itself.
    const std::string_view fallback = default_value != nullptr ? default_value : "";
    if (path == nullptr || section == nullptr || key == nullptr || *section == '\0' || *key == '\0')
        return (write_text(fallback, out, size), 0);
    try {
        const scriptsvc::IniFile *file = service().cache.get(path);
        if (file != nullptr) {
            const auto value = file->find(section, key);
            if (value && !value->empty()) return write_text(*value, out, size);
        }
    } catch (...) {
        // Memory is short (the only throw): as if the file could not be read.
    }
    write_text(fallback, out, size);
    return 0;
}

SCRIPTSVC_API void SVC_CALL tsvc_begin_call(void) { service().cache.begin_call(); }

SCRIPTSVC_API void SVC_CALL tsvc_end_call(void) { service().cache.end_call(); }

}  // extern "C"
