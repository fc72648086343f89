// The one state of the library per process, and the keys of its tables.
#ifndef ROWPIPE_IS_PIPE_STATE_H
#define ROWPIPE_IS_PIPE_STATE_H

#include <string_view>

#include "is.h"
#include "kvtab.h"

namespace rowpipe {

// Constant-initialised, so nothing runs when the library is loaded. The
// cursor unit's part (cursor table, flags of opening, name of the last
// exhausted parameter) is handed to it as its context.
struct library_state {
    int gos = -1;
    int user_iterations = -1;
    int unique_vuser_count = 1;
    int scheduler_type = 0;
    ht_table *test_info_cache = nullptr;
    ht_table *iteration_table = nullptr;
    CursorContext cursors;
};

extern constinit library_state state;

// The library is open exactly while the test-information cache exists.
inline bool library_is_open() { return state.test_info_cache != nullptr; }

// The vuser count of a script is kept in iteration_table under its script key
// followed by this.
inline constexpr std::string_view kVuserCountSuffix = "_num_of_vusers";

}  // namespace rowpipe

#endif
