// The C interface of scriptsvc. No exception crosses it.
#include "scriptsvc.h"

#include <cstring>
#include <new>
#include <string_view>
#include <thread>

#include "osglue.h"
#include "service.h"
#include "test_info_loader.h"

namespace scriptsvc {
namespace {

// Constant-initialised: no constructor runs at load and no destructor at
// unload; tsvc_close releases what first use made.
constinit Service *g_service = nullptr;

}  // namespace

Service *service() noexcept {
    if (g_service == nullptr) {
        try {
            g_service = new Service;
        } catch (...) {
            return nullptr;  // memory is short; the next call tries again
        }
    }
    return g_service;
}

RecordCounts *kept_counts() noexcept {
    return g_service != nullptr && g_service->started ? &g_service->counts : nullptr;
}

}  // namespace scriptsvc

namespace {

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
    scriptsvc::Service *s = scriptsvc::service();
    // Without memory for the state the service still answers: reads are
    // then uncached and nothing is kept (each call tries to make it again).
    if (s == nullptr) return 0;
    if (s->started) return TSVC_INIT_WARNING;
    s->started = true;
    char value[32];
    const long length = os_getenv(scriptsvc::kCountThreadsVariable, value, sizeof value);
    s->counts.set_threads(scriptsvc::count_threads_setting(
        length < 0 ? nullptr : (static_cast<std::size_t>(length) < sizeof value ? value : "too long"),
        std::thread::hardware_concurrency()));
    return 0;
}

SCRIPTSVC_API int SVC_CALL tsvc_close(void) {
    delete scriptsvc::g_service;
    scriptsvc::g_service = nullptr;
    return 0;
}

SCRIPTSVC_API int SVC_CALL tsvc_get_test_info(const char *script_file, const char *config_file, ll_list **list) {
    if (list != nullptr) *list = nullptr;
    if (script_file == nullptr || config_file == nullptr || list == nullptr) return TSVC_ERR_ARGUMENT;
    try {
        scriptsvc::Service *s = scriptsvc::service();
        if (s == nullptr) return TSVC_ERR_NO_MEMORY;
        return scriptsvc::load_test_info(s->cache, scriptsvc::kept_counts(), script_file, list);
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
        scriptsvc::Service *s = scriptsvc::service();
        const scriptsvc::IniFile *file = s != nullptr ? s->cache.get(path) : nullptr;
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

SCRIPTSVC_API void SVC_CALL tsvc_begin_call(void) {
    if (scriptsvc::Service *s = scriptsvc::service()) s->cache.begin_call();
}

SCRIPTSVC_API void SVC_CALL tsvc_end_call(void) {
    if (scriptsvc::g_service != nullptr) scriptsvc::g_service->cache.end_call();
}

}  // extern "C"
