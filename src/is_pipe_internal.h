// Internals of the library frame, the planners and the queries, shared by the
// is_pipe_*.cc files and the unit tests. Nothing here is exported.
#ifndef ROWPIPE_IS_PIPE_INTERNAL_H
#define ROWPIPE_IS_PIPE_INTERNAL_H

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "cursor_store.h"
#include "is.h"
#include "is_pipe.h"
#include "kvtab.h"
#include "test_info.h"

namespace rowpipe {

inline constexpr std::size_t path_size = 260;    // paths and setting values
inline constexpr std::size_t number_size = 255;  // values read for numbers or pacing words
inline constexpr std::size_t key_size = 2048;    // catalog path pieces
inline constexpr std::string_view vuser_count_suffix = "_num_of_vusers";

// The functions of a loaded cursor-store plug-in.
struct StoreFunctions {
    int(SVC_CALL *open)(const char *, cstore_handle **, char *, size_t) = nullptr;
    int(SVC_CALL *take)(cstore_handle *, cstore_item *, size_t) = nullptr;
    int(SVC_CALL *rewind)(cstore_handle *) = nullptr;
    void(SVC_CALL *close)(cstore_handle *) = nullptr;
    const char *(SVC_CALL *last_error)(const cstore_handle *) = nullptr;
    const char *(SVC_CALL *describe)(const cstore_handle *) = nullptr;
};

// The one state of the library per process. Constant-initialised, so nothing
// runs when the library is loaded.
struct library_state {
    int init_flags = 1;
    int gos = -1;
    int user_iterations = -1;
    int unique_vuser_count = 1;
    int scheduler_type = 0;
    char exhausted_param_name[path_size] = {};
    ht_table *test_info_cache = nullptr;
    ht_table *cursor_table = nullptr;
    ht_table *iteration_table = nullptr;
    // Shared cursors: the plug-in (loaded once, kept for the process, so
    // that what it remembers of a namespace outlives a close), the open
    // store, and what failed last in it, for IS_PIPE_Get_Error_String.
    void *store_module = nullptr;
    StoreFunctions store_functions;
    cstore_handle *store = nullptr;
    int store_error_code = 0;
    char store_error[IS_PIPE_ERROR_TEXT_SIZE] = {};
};

extern constinit library_state state;

inline bool library_is_open() { return state.test_info_cache != nullptr; }

// 32-bit arithmetic done wide, then saturated to the 32-bit range, so that
// extreme settings give the nearest representable value instead of wrapping.
constexpr int saturate(std::int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}
constexpr int sat_mul(int a, int b) { return saturate(std::int64_t{a} * b); }
// Truncating division; divisor must not be 0.
constexpr int sat_div(std::int64_t a, std::int64_t b) { return saturate(a / b); }

// Reads decimal text: leading white space, an optional sign, digits up to
// the first other character; no digits reads 0; beyond the 32-bit range the
// value saturates.
int read_number(const char *text);

// Reads a setting whole, however long: grows the buffer while the reader
// fills it. Answers the reader's last result; value receives the text.
int read_setting_whole(const char *path, const char *section, const char *key, const char *default_value,
                       std::string &value);

// The directory part of path as osglue gives it.
std::string dir_name(const char *path);

// Marks one library call that reads settings, so the service checks each
// settings file once per call.
class settings_call {
public:
    settings_call();
    ~settings_call();
    settings_call(const settings_call &) = delete;
    settings_call &operator=(const settings_call &) = delete;
};

// Test information, as test_info_cache keeps it per script key: the list
// the service delivered and its unique items.
struct cached_test_info {
    ll_list *list;
    unique_items unique;
};

// Fetches or reuses the test information cached under script_key. Answers
// true with it and the service code (0 when it came from the cache), false
// when the library is closed, the service refused, or it could not be cached.
bool get_cached_test_info(const char *script_file, const char *config_file, const std::string &script_key,
                          const cached_test_info **info, int *service_code);
bool get_cached_test_info(const char *script_file, const char *config_file, const cached_test_info **info,
                          int *service_code);
void SVC_CALL free_cached_test_info(void *info);

// The parameter file of a script: its directory, a backslash and its
// "General" / "ParameterFile" value.
std::string parameter_file_path(const char *script_file);

// Settings lookups.
int param_not_once(const char *param_file, const char *name);
int get_run_logic_path(const char *config_file, std::string &run_logic_path);
int get_param_int(const char *param_file, const char *name, int *value, const char *key);
int get_param_text(const char *param_file, const char *name, char *value, int size, const char *key);

// Iteration estimates from a duration and the pacing.
int estimate_iterations_from_settings(const char *config_file, int *iterations, int duration);
int estimate_iterations_from_run_logic(const char *run_logic_file, int *iterations, int duration);
// (d + p - 1) / p computed wide; p must not be 0.
constexpr int ceiling_quotient(int d, int p) { return sat_div(std::int64_t{d} + p - 1, p); }
// (min * 2) / 3 + max / 3 with max raised to 3 first.
constexpr int weighted_mean(int min, int max) {
    if (max < 3) max = 3;
    return saturate(std::int64_t{min} * 2 / 3 + max / 3);
}

// Block-size planners, over the unique items of a list (or a whole list).
int plan_blocks_by_iterations(const unique_items &items, int duration, const char *config_file, const char *param_file);
int plan_blocks_by_gos(const unique_items &items, const char *param_file);
int plan_blocks_by_vuser_count(const unique_items &items, const char *param_file, int vuser_count);
int plan_blocks_by_iterations(ll_list *list, int duration, const char *config_file, const char *param_file);
int plan_blocks_by_gos(ll_list *list, const char *param_file);
int plan_blocks_by_vuser_count(ll_list *list, const char *param_file, int vuser_count);

// Queries.
int compute_unique_iterations(const char *script_file, const char *config_file, char *param_name, int *row_count);

// Message catalog and error text.
int open_message_catalog();
int close_message_catalog();
char *format_message(int message_id, ...);
const char *builtin_error_text(int code);

}  // namespace rowpipe

#endif
