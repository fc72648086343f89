#include <algorithm>
#include <cstring>
#include <string_view>

#include "doubles.h"
#include "scriptsvc.h"

namespace doubles {

script_service &tsvc() {
    static script_service service;
    return service;
}

}  // namespace doubles

using doubles::tsvc;

extern "C" {

int SVC_CALL tsvc_init(int) {
    ++tsvc().init_calls;
    return tsvc().init_result;
}

int SVC_CALL tsvc_close(void) {
    ++tsvc().close_calls;
    return 0;
}

int SVC_CALL tsvc_get_test_info(const char *, const char *, ll_list **list) {
    ++tsvc().test_info_calls;
    const int result = tsvc().test_info_result;
    if (result != 0 && result != TSVC_WARNING_1 && result != TSVC_WARNING_2) {
        *list = nullptr;
        return result;
    }
    *list = ll_create();
    return result;
}

int SVC_CALL tsvc_free_test_info(ll_list *list) {
    ++tsvc().free_calls;
    ll_destroy(list, nullptr);
    return 0;
}

// Not found: the default, cut to the room.
int SVC_CALL tsvc_get_usr_param(const char *, const char *, const char *, const char *default_value, char *out,
                                int size) {
    if (!out || size < 1) return 0;
    const std::string_view value = default_value ? default_value : "";
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return 0;
}

void SVC_CALL tsvc_begin_call(void) { ++tsvc().begin_calls; }
void SVC_CALL tsvc_end_call(void) { ++tsvc().end_calls; }

}  // extern "C"
