/*
 * Plays the script service from one shared state, where tests set results, settings and the test
 * information to deliver. Calls are counted in that same state. Reads of settings or test
 * information must fall between a begin and its end call, or they are also counted as unmarked.
 */
#include <algorithm>
#include <cstring>
#include <string>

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

namespace {

// Equal counts mean that no pair is open: 2 begins and 2 ends make a read unmarked, 2 begins and 1
// end do not.
void count_read() {
    if (tsvc().begin_calls == tsvc().end_calls) ++tsvc().reads_unmarked;
}

}  // namespace

int SVC_CALL tsvc_get_test_info(const char *, const char *, ll_list **list) {
    ++tsvc().test_info_calls;
    count_read();
    const int result = tsvc().test_info_result;
    // The two warning codes still deliver a list; other nonzero results leave it null.
    if (result != 0 && result != TSVC_WARNING_1 && result != TSVC_WARNING_2) {
        *list = nullptr;
        return result;
    }
    *list = tsvc().delivers ? tsvc().delivers->list() : ll_create();
    return result;
}

int SVC_CALL tsvc_free_test_info(ll_list *list) {
    ++tsvc().free_calls;
    ll_destroy(list, nullptr);
    return 0;
}

int SVC_CALL tsvc_get_usr_param(const char *path, const char *section, const char *key, const char *default_value,
                                char *out, int size) {
    ++tsvc().settings_reads;
    count_read();
    if (!out || size < 1) return 0;
    std::string value = default_value ? default_value : "";
    int result = 0;
    auto &settings = tsvc().settings;
    if (auto f = settings.find(path ? path : ""); f != settings.end()) {
        if (auto s = f->second.find(section); s != f->second.end()) {
            // An empty setting counts as missing, so the default is copied out and 0 returned.
            if (auto k = s->second.find(key); k != s->second.end() && !k->second.empty()) {
                value = k->second;
                result = 1;
            }
        }
    }
    // Keeps one byte for the terminator: a stored "hello" with size 4 becomes "hel" and returns 3.
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return result ? static_cast<int>(n) : 0;
}

void SVC_CALL tsvc_begin_call(void) { ++tsvc().begin_calls; }
void SVC_CALL tsvc_end_call(void) { ++tsvc().end_calls; }

}  // extern "C"
