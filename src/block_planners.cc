// Block-size planners: how many consecutive rows one vuser takes of every
// unique parameter, written into the parameter's item of the cached list.
#include "block_planners.h"

#include <cstring>
#include <string>

#include "is_pipe.h"
#include "run_settings.h"
#include "library_state.h"
#include "saturating.h"
#include "scriptsvc.h"
#include "sizes.h"
#include "test_info.h"

namespace rowpipe {
namespace {

// An item without a descriptor is left to the fragment loop, which refuses it.
param_item *plannable(param_item *item) { return item->descriptor ? item : nullptr; }

const char *name_of(const param_item *item) { return item->descriptor->name; }

int row_policy(const char *param_file, const char *name) {
    char value[kNumberSize];
    const bool found = get_param_text(param_file, name, value, sizeof value, "NotEnoughRowsPolicy") == 1;
    return found && std::strcmp(value, "OnlyExistingRows") == 0 ? 1 : 0;
}

// "RowsInInstance" when found and above 1, else 0.
int rows_in_instance(const char *param_file, const char *name) {
    int rows = 0;
    return get_param_int(param_file, name, &rows, "RowsInInstance") == 1 && rows > 1 ? rows : 0;
}

int read_run_logic_number(const std::string &run_logic, const char *key, int *value) {
    char text[kNumberSize];
    text[0] = '\0';
    const int result = tsvc_get_usr_param(run_logic.c_str(), "RunLogicRunRoot", key, "", text, sizeof text);
    if (result > 0) *value = read_number(text);
    return result;
}

}  // namespace

int plan_blocks_by_iterations(const UniqueItems &items, int duration, const char *config_file, const char *param_file) {
    int iterations = 0;
    int result = IS_PIPE_OK;
    std::string run_logic;
    const bool timed = duration != -1;

    if (!timed) {
        char value[kNumberSize];
        value[0] = '\0';
        if (get_run_logic_path(config_file, run_logic) > 0) {
            tsvc_get_usr_param(run_logic.c_str(), "RunLogicRunRoot", "RunLogicNumOfIterations", "", value,
                               sizeof value);
        } else {
            tsvc_get_usr_param(config_file, "Iterations", "NumOfIterations", "", value, sizeof value);
        }
        if (value[0] != '\0') iterations = read_number(value);
    } else if (get_run_logic_path(config_file, run_logic) > 0) {
        result = estimate_iterations_from_run_logic(run_logic.c_str(), &iterations, duration);
    } else {
        result = estimate_iterations_from_settings(config_file, &iterations, duration);
    }

    const bool no_pacing = result == IS_PIPE_NO_PACING;
    if (!no_pacing && iterations < 1) return IS_PIPE_OK;

    for (param_item *p : items) {
        int block = state.user_iterations != -1 ? state.user_iterations : iterations;
        param_item *item = plannable(p);
        if (!item) continue;
        const char *name = name_of(item);
        if (param_not_once(param_file, name)) {
            if (no_pacing) return IS_PIPE_NO_PACING;
            if (item->fixed_allocation >= 1) {
                block = item->fixed_allocation;
            } else if (!timed) {
                get_param_int(param_file, name, &block, "NumOfTotalIterations");
                int old_count = 0;
                int new_count = 0;
                if (read_run_logic_number(run_logic, "RunLogicOldNumOfIterations", &old_count) > 0 &&
                    read_run_logic_number(run_logic, "RunLogicNumOfIterations", &new_count) > 0 && old_count != 0) {
                    block = sat_div(std::int64_t{new_count} * block, old_count);
                }
            } else {
                int group = 0;
                if (get_param_int(param_file, name, &group, "NumOfGroupIterations") == 1) block = sat_mul(block, group);
            }
        } else {
            block = 1;
        }
        if (int rows = rows_in_instance(param_file, name)) {
            block = sat_mul(block, rows);
            item->descriptor->only_existing_rows = row_policy(param_file, name);
        }
        item->block_size = block;
    }
    return IS_PIPE_OK;
}

int plan_blocks_by_gos(const UniqueItems &items, const char *param_file) {
    for (param_item *p : items) {
        param_item *item = plannable(p);
        if (!item) continue;
        if (!param_not_once(param_file, name_of(item))) {
            item->block_size = 1;
        } else if (item->fixed_allocation >= 1) {
            item->block_size = item->fixed_allocation;
        } else {
            item->block_size = state.gos >= 1 ? item->descriptor->row_count / state.gos : 0;
        }
    }
    return IS_PIPE_OK;
}

int plan_blocks_by_vuser_count(const UniqueItems &items, const char *param_file, int vuser_count) {
    for (param_item *p : items) {
        param_item *item = plannable(p);
        if (!item) continue;
        const char *name = name_of(item);
        if (param_not_once(param_file, name)) {
            int block;
            if (item->fixed_allocation >= 1) {
                block = item->fixed_allocation;
            } else if (vuser_count == 0) {
                return IS_PIPE_BAD_ARGUMENT;
            } else {
                block = sat_div(item->descriptor->row_count, vuser_count);
            }
            item->block_size = block == 0 ? 1 : block;
        } else if (int rows = rows_in_instance(param_file, name)) {
            item->block_size = rows;
            item->descriptor->only_existing_rows = row_policy(param_file, name);
        }
    }
    return IS_PIPE_OK;
}

}  // namespace rowpipe
