// Block-size planners: how many consecutive rows one vuser takes of every
// unique parameter (the rules are the planner's, rules/planner.h), written
// into the parameter's item of the cached list with the library's settings.
// Items without a descriptor are passed over (the fragment loop refuses them).
#ifndef ROWPIPE_BLOCK_PLANNERS_H
#define ROWPIPE_BLOCK_PLANNERS_H

#include "unique_items.h"

namespace rowpipe {

// From the iteration count of the settings, the user's override or the
// estimate of duration (-1: none), refined by each parameter's settings.
// Returns IS_PIPE_OK, or IS_PIPE_NO_PACING at the first parameter that
// needs a pace the pacing does not give (later items untouched).
int plan_blocks_by_iterations(const UniqueItems &items, int duration, const char *config_file, const char *param_file);

// From each parameter's row count divided among gos vusers. Returns IS_PIPE_OK.
int plan_blocks_by_gos(const UniqueItems &items, const char *param_file);

// From each parameter's row count divided by vuser_count (0: none recorded).
// Returns IS_PIPE_OK, or IS_PIPE_BAD_ARGUMENT at the first parameter that
// needs a vuser count while there is none (later items untouched).
int plan_blocks_by_vuser_count(const UniqueItems &items, const char *param_file, int vuser_count);

}  // namespace rowpipe

#endif
