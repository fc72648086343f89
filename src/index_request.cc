// The index request: one vuser's row ranges for every unique parameter of a
// script.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "row_cursors.h"
#include "is_pipe.h"
#include "block_planners.h"
#include "run_settings.h"
#include "library_state.h"
#include "test_info_cache.h"
#include "kvtab.h"
#include "scriptsvc.h"
#include "shared_cursors.h"

namespace rowpipe {
namespace {

// Planning by vuser count excludes the other two ways. Otherwise the gos plan, if gos is set (-1
// means it is not), is written first and the iteration plan goes over it where it has a value. The
// gos call's result is dropped because it returns only IS_PIPE_OK.
int plan_blocks(const UniqueItems &items, const char *config_file, const char *param_file, int duration,
                int vuser_count) {
    if (state.scheduler_type == SchedulerType::kByVuserCount)
        return plan_blocks_by_vuser_count(items, param_file, vuser_count);
    if (state.gos != -1) plan_blocks_by_gos(items, param_file);
    return plan_blocks_by_iterations(items, duration, config_file, param_file);
}

// Gets the script's cached test information, plans the block sizes, then takes the rows. A
// planning failure returns before the cursors are used, so it costs no rows.
int get_indexes(const char *scope, const char *script_file, const char *config_file, char *output, int duration) {
    const CachedTestInfo *info = nullptr;
    int service_code = 0;
    int vuser_count = 0;
    try {
        std::string script_key;
        make_script_key(script_file, config_file, script_key);
        if (!get_cached_test_info(script_file, config_file, script_key, &info, &service_code))
            return IS_PIPE_TEST_INFO_FAILED;
        // The table keeps the number itself in the pointer, not an address. A null entry reads as
        // 0, which the planner takes as no count recorded.
        vuser_count =
            static_cast<int>(reinterpret_cast<std::intptr_t>(ht_get(state.iteration_table, script_key.c_str())));
    } catch (const std::bad_alloc &) {
        // Memory running out up to here is reported as a test information failure; later on it
        // reaches the exported function and becomes IS_PIPE_NO_MEMORY.
        return IS_PIPE_TEST_INFO_FAILED;
    }

    if (int code =
            plan_blocks(info->unique, config_file, parameter_file_path(script_file).c_str(), duration, vuser_count);
        code != IS_PIPE_OK)
        return code;

    // With the shared store open the cursors are moved there, otherwise in this process alone.
    const int result = shared_store_open() ? append_shared_range_fragments(state.cursors, scope, info->unique, output)
                                           : append_range_fragments(state.cursors, scope, &info->unique, output);
    // A service warning replaces only IS_PIPE_OK, so a code such as out of rows is never hidden by
    // it.
    if (result == IS_PIPE_OK && service_code == TSVC_WARNING_1) return IS_PIPE_SERVICE_WARNING_1;
    if (result == IS_PIPE_OK && service_code == TSVC_WARNING_2) return IS_PIPE_SERVICE_WARNING_2;
    return result;
}

}  // namespace
}  // namespace rowpipe

using namespace rowpipe;

extern "C" {

IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Get_Indexes_With_Time(const char *scope, const char *script_file,
                                                           const char *config_file, char *output, int duration) {
    if (!script_file || !config_file || !output || !scope) return IS_PIPE_BAD_ARGUMENT;
    // Cleared before the open test, so a caller who ignores the failure code reads an empty string
    // and not old rows.
    output[0] = '\0';
    if (!library_is_open()) return IS_PIPE_SERVICE_FAILED;
    SettingsCall call;
    try {
        // Catches everything, because no exception may leave through the C interface.
        return get_indexes(scope, script_file, config_file, output, duration);
    } catch (...) {  // memory ran short after the test information was in hand
        return IS_PIPE_NO_MEMORY;
    }
}

IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Get_Indexes(const char *scope, const char *script_file, const char *config_file,
                                                 char *output) {
    // -1 stands for no duration.
    return IS_PIPE_Get_Indexes_With_Time(scope, script_file, config_file, output, -1);
}

}  // extern "C"
