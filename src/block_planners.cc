// Block-size planners: the planner's blocks written into the items of the
// cached list.
#include "block_planners.h"

#include <string>

#include "is_pipe.h"
#include "library_state.h"
#include "planner.h"
#include "run_settings.h"
#include "test_info.h"

namespace rowpipe {
namespace {

// An item without a descriptor is left to the fragment loop, which refuses it.
planner::ParamInput input_of(const param_item &item) {
    // The item must have a descriptor; the loops below test for it before they call this.
    return {item.descriptor->name, item.fixed_allocation, item.descriptor->row_count};
}

// A value the plan leaves unset keeps what the cached item already holds, so a later planner can
// refine an earlier one's result. The existing-rows choice goes to the descriptor, not to the
// item.
void apply(const planner::BlockPlan &plan, param_item &item) {
    if (plan.block) item.block_size = *plan.block;
    if (plan.only_existing_rows) item.descriptor->only_existing_rows = *plan.only_existing_rows;
}

}  // namespace

// The iteration count is found once for the run and then applied to each item in turn.
int plan_blocks_by_iterations(const UniqueItems &items, int duration, const char *config_file, const char *param_file) {
    std::string run_logic;
    const bool has_run_logic = get_run_logic_path(config_file, run_logic) > 0;
    const planner::PlanFiles files{config_file, param_file, run_logic.c_str(), has_run_logic};
    const planner::RunIterations run = planner::find_iterations(kServiceSettings, files, duration);
    // Without a usable count nothing is written, so block sizes set before this call, such as
    // those of plan_blocks_by_gos(), remain.
    if (!run.plans()) return IS_PIPE_OK;
    for (param_item *item : items) {
        if (!item->descriptor) continue;
        const planner::BlockPlan plan =
            planner::plan_by_iterations(kServiceSettings, files, run, state.user_iterations, input_of(*item));
        // Items planned before the failing one keep their new block sizes.
        if (plan.code != IS_PIPE_OK) return plan.code;
        apply(plan, *item);
    }
    return IS_PIPE_OK;
}

int plan_blocks_by_gos(const UniqueItems &items, const char *param_file) {
    for (param_item *item : items) {
        if (!item->descriptor) continue;
        // There is no code to test here, unlike in the other two planners.
        apply(planner::plan_by_gos(kServiceSettings, param_file, state.gos, input_of(*item)), *item);
    }
    return IS_PIPE_OK;
}

int plan_blocks_by_vuser_count(const UniqueItems &items, const char *param_file, int vuser_count) {
    for (param_item *item : items) {
        if (!item->descriptor) continue;
        const planner::BlockPlan plan =
            planner::plan_by_vuser_count(kServiceSettings, param_file, vuser_count, input_of(*item));
        // Returned before apply(), so the failing item itself is left as it was.
        if (plan.code != IS_PIPE_OK) return plan.code;
        apply(plan, *item);
    }
    return IS_PIPE_OK;
}

}  // namespace rowpipe
