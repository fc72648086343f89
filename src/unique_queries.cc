// The unique-parameter queries: does a script have unique data, and how many
// iterations does it sustain for a number of vusers.
#include "unique_queries.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "row_cursors.h"
#include "is_pipe.h"
#include "run_settings.h"
#include "library_state.h"
#include "test_info_cache.h"
#include "saturating.h"
#include "scriptsvc.h"
#include "sizes.h"
#include "test_info.h"

namespace rowpipe {

int compute_unique_iterations(const char *script_file, const char *config_file, char *param_name, int *row_count) {
    const std::string param_file = parameter_file_path(script_file);
    // Starting at the largest int lets the first smaller share replace it, and it stays as the
    // answer when no item qualifies.
    int iterations = std::numeric_limits<int>::max();
    const CachedTestInfo *info = nullptr;
    int service_code = 0;
    // This 0 leaves param_name and row_count unwritten, so a caller can tell it from a computed
    // share by clearing the name beforehand.
    if (!get_cached_test_info(script_file, config_file, &info, &service_code)) return 0;
    for (const param_item *item : info->unique) {
        if (!item->descriptor) continue;
        const param_descriptor &d = *item->descriptor;
        if (!param_not_once(param_file.c_str(), d.name)) continue;
        *row_count = d.row_count;
        // Reading at most one byte less than the field leaves room for the terminator, even if the
        // name fills its field.
        const std::size_t length = strnlen(d.name, sizeof d.name - 1);
        std::memcpy(param_name, d.name, length);
        param_name[length] = '\0';
        // With 10 vusers, 100 rows without a fixed allocation give 10, and 30 rows with a fixed
        // allocation of 5 give 6; the result is 6, whichever item comes first.
        const int divisor = item->fixed_allocation >= 1 ? item->fixed_allocation : state.unique_vuser_count;
        if (int share = sat_div(d.row_count, divisor); share < iterations) iterations = share;
    }
    return iterations;
}

namespace {

int unique_iteration_number(const char *script_file, const char *config_file, int vuser_count, int duration,
                            int *iteration_num, char *param_name, int *row_count) {
    std::string run_logic;
    // Checked before any output is touched, so this failure leaves the caller's values as they
    // were.
    if (get_run_logic_path(config_file, run_logic) == 0) return IS_PIPE_NO_RUN_LOGIC;
    // The empty name and -1 are the answer of the early return below; the empty name also shows
    // later whether an item qualified.
    param_name[0] = '\0';
    *iteration_num = -1;
    if (duration > 0) {
        char pace[kPathSize];
        pace[0] = '\0';
        tsvc_get_usr_param(run_logic.c_str(), "RunLogicRunRoot", "RunLogicPaceType", "Asap", pace, sizeof pace);
        // With these paces and a positive duration no iteration number is worked out, and the
        // library state stays unchanged.
        if (std::strcmp(pace, "Const") == 0 || std::strcmp(pace, "Random") == 0) return IS_PIPE_OK;
    }
    // Must be set before the computation, which reads it as the divisor for items without a fixed
    // allocation.
    state.unique_vuser_count = vuser_count;
    state.scheduler_type = SchedulerType::kByVuserCount;
    *iteration_num = compute_unique_iterations(script_file, config_file, param_name, row_count);
    // No name was written, so no vuser count is recorded; iteration_num then holds 2147483647, or
    // 0 if the test information was not available.
    if (param_name[0] == '\0') return IS_PIPE_OK;
    std::string key;
    // The same key as in the test information cache; the count is stored in the pointer value
    // itself, so there is no allocation to free.
    make_script_key(script_file, config_file, key);
    // Without the count recorded, the script's next request could not plan.
    if (ht_add(state.iteration_table, key.c_str(), reinterpret_cast<void *>(static_cast<std::intptr_t>(vuser_count))) !=
        0)
        return IS_PIPE_NO_MEMORY;
    return IS_PIPE_OK;
}

}  // namespace
}  // namespace rowpipe

using namespace rowpipe;

extern "C" {

// Counts unique items even without a descriptor or when "Once", which the iteration query passes
// over. A 0 can also mean a null path or a failed lookup.
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Is_Unique_Param(const char *script_file, const char *config_file) {
    if (!script_file || !config_file) return 0;
    SettingsCall call;
    try {
        const CachedTestInfo *info = nullptr;
        int service_code = 0;
        if (!get_cached_test_info(script_file, config_file, &info, &service_code)) return 0;
        return info->unique.empty() ? 0 : 1;
    } catch (...) {  // memory ran short: no answer
        return 0;
    }
}

// A zero vuser count is refused because it would become a divisor. Exceptions are turned into a
// code here, since they must not reach a C caller.
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Get_Unique_Param_Iteration_Num(const char *script_file, const char *config_file,
                                                                    int vuser_count, int duration, int *iteration_num,
                                                                    char *param_name, int *row_count) {
    if (!script_file || !config_file || !iteration_num || !param_name || !row_count || vuser_count == 0 ||
        duration == 0)
        return IS_PIPE_BAD_ARGUMENT;
    SettingsCall call;
    try {
        return unique_iteration_number(script_file, config_file, vuser_count, duration, iteration_num, param_name,
                                       row_count);
    } catch (...) {  // memory ran short: nothing more is recorded
        return IS_PIPE_NO_MEMORY;
    }
}

}  // extern "C"
