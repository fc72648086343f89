// The library frame: its state, opening and closing, and the exports that
// only store a value.
#include "row_cursors.h"
#include "is_pipe.h"
#include "message_catalog.h"
#include "library_state.h"
#include "test_info_cache.h"
#include "kvtab.h"
#include "scriptsvc.h"
#include "shared_cursors.h"

namespace rowpipe {

constinit library_state state{};

namespace {

constexpr int kTestInfoCacheSize = 2048;
constexpr int kIterationTableSize = 1024;

}  // namespace
}  // namespace rowpipe

using namespace rowpipe;

extern "C" {

IS_PIPE_API int IS_PIPE_CALL IS_PIPE_init(int service_arg, int flags) {
    if (library_is_open()) return IS_PIPE_ALREADY_OPEN;
    // A configured store that cannot be used fails the opening: falling back
    // to in-process cursors would hand out rows that other controllers get.
    if (int code = open_shared_store(); code != IS_PIPE_OK) return code;
    if (int code = tsvc_init(service_arg); code != 0 && code != TSVC_INIT_WARNING) {
        close_shared_store();
        return IS_PIPE_SERVICE_FAILED;
    }
    if (int code = open_cursor_table(state.cursors, flags); code != IS_PIPE_OK) {
        tsvc_close();
        close_shared_store();
        return code;
    }
    state.test_info_cache = ht_open_ext(kTestInfoCacheSize, free_cached_test_info);
    if (!state.test_info_cache) {
        tsvc_close();
        close_cursor_table(state.cursors);
        close_shared_store();
        return IS_PIPE_OPEN_FAILED;
    }
    state.iteration_table = ht_open(kIterationTableSize);
    if (!state.iteration_table) {
        ht_close(state.test_info_cache);
        state.test_info_cache = nullptr;
        tsvc_close();
        close_cursor_table(state.cursors);
        close_shared_store();
        return IS_PIPE_OPEN_FAILED;
    }
    try {
        return open_message_catalog();
    } catch (...) {  // the catalog path could not be allocated: no catalog
        return IS_PIPE_CATALOG_NO_MEMORY;
    }
}

IS_PIPE_API int IS_PIPE_CALL IS_PIPE_close(void) {
    if (!library_is_open()) return IS_PIPE_NOT_OPEN;
    ht_close(state.test_info_cache);
    state.test_info_cache = nullptr;
    ht_close(state.iteration_table);
    state.iteration_table = nullptr;
    state.scheduler_type = SchedulerType::kByIterations;
    close_cursor_table(state.cursors);
    close_shared_store();
    tsvc_close();
    try {
        close_message_catalog();
    } catch (...) {  // not reported: the library is closed all the same
    }
    return IS_PIPE_OK;
}

IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Reset(int) {
    if (library_is_open()) rewind_shared_store();
    return reset_all_cursors(state.cursors);
}

IS_PIPE_API void IS_PIPE_CALL IS_PIPE_Set_Gos(int gos) { state.gos = gos; }

IS_PIPE_API int IS_PIPE_CALL IS_PIPE_set_user_iterations(int iterations) {
    state.user_iterations = iterations;
    return IS_PIPE_OK;
}

IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Reset_Scheduler_Type(void) {
    state.scheduler_type = SchedulerType::kByIterations;
    return IS_PIPE_OK;
}

IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Return_Indexes(void) { return IS_PIPE_OK; }

}  // extern "C"
