// The one state of the library per process, and the keys of its tables.
#ifndef ROWPIPE_LIBRARY_STATE_H
#define ROWPIPE_LIBRARY_STATE_H

#include "cursor_store.h"
#include "row_cursors.h"
#include "kvtab.h"

namespace rowpipe {

// The functions of a loaded cursor-store plug-in.
struct StoreFunctions {
    int(SVC_CALL *open)(const char *, cstore_handle **, char *, size_t) = nullptr;
    int(SVC_CALL *take)(cstore_handle *, cstore_item *, size_t) = nullptr;
    int(SVC_CALL *rewind)(cstore_handle *) = nullptr;
    void(SVC_CALL *close)(cstore_handle *) = nullptr;
    const char *(SVC_CALL *last_error)(const cstore_handle *) = nullptr;
    const char *(SVC_CALL *describe)(const cstore_handle *) = nullptr;
};

// How a request plans its blocks: by iterations (and gos), or by the vuser
// count that the unique iteration query recorded for the script. The query
// switches to the second; IS_PIPE_Reset_Scheduler_Type and IS_PIPE_close
// switch back.
enum class SchedulerType { kByIterations, kByVuserCount };

// Constant-initialised, so nothing runs when the library is loaded. The
// cursor unit's part (cursor table, flags of opening, name of the last
// exhausted parameter) is handed to it as its context.
struct library_state {
    int gos = -1;
    int user_iterations = -1;
    int unique_vuser_count = 1;
    SchedulerType scheduler_type = SchedulerType::kByIterations;
    ht_table *test_info_cache = nullptr;
    ht_table *iteration_table = nullptr;  // a script's vuser count under its script key
    CursorContext cursors;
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

// The library is open exactly while the test-information cache exists.
inline bool library_is_open() { return state.test_info_cache != nullptr; }

}  // namespace rowpipe

#endif
