// The block planner: how many consecutive rows one vuser takes of a unique
// parameter, from the settings of the script, its config file and its
// run-logic file. Pure: it reads settings only through a SettingsReader and
// keeps no state, so that the library plans with it and the command's
// examination explains the same plan, optionally recording where each
// number came from.
#ifndef ROWPIPE_RULES_PLANNER_H
#define ROWPIPE_RULES_PLANNER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "is_pipe.h"
#include "saturating.h"

namespace rowpipe::planner {

// Reads one setting as tsvc_get_usr_param does (scriptsvc.h): the value of
// key in section of the settings file at path, or default_value, into
// buffer (size bytes, always terminated). Returns above 0 when a value was
// found, else 0.
class SettingsReader {
public:
    virtual int read(const char *path, const char *section, const char *key, const char *default_value, char *buffer,
                     int size) const = 0;

protected:
    ~SettingsReader() = default;
};

// Reads decimal text: leading white space, an optional sign, digits up to
// the first other character; no digits reads 0; beyond the 32-bit range the
// value saturates.
int read_number(const char *text);

// (d + p - 1) / p computed wide; p must not be 0.
constexpr int ceiling_quotient(int d, int p) { return sat_div(std::int64_t{d} + p - 1, p); }
// (min * 2) / 3 + max / 3 with max raised to 3 first.
constexpr int weighted_mean(int min, int max) {
    if (max < 3) max = 3;
    return saturate(std::int64_t{min} * 2 / 3 + max / 3);
}

// Where a number came from: a setting as read, or a value the controller set.
struct Source {
    enum class Kind {
        kSetting,         // file, section, key and value as read ("" when not set)
        kUserIterations,  // IS_PIPE_set_user_iterations
        kGos,             // IS_PIPE_Set_Gos
        kVuserCount,      // the vuser count of the unique iteration query
    };
    Kind kind = Kind::kSetting;
    std::string file;
    std::string section;
    std::string key;
    std::string value;
};

// What a block was worked out from, in the order applied, and the
// arithmetic, such as "10 iterations x RowsInInstance 2".
struct BlockTrace {
    std::vector<Source> from;
    std::string how;
};

// The "parameter:" section of a parameter's settings.
std::string section_of(const char *name);

// Nonzero unless the parameter's "GenerateNewVal" is exactly "Once".
int param_not_once(const SettingsReader &reader, const char *param_file, const char *name);

// Reads key of the parameter's section as a number into *value when found.
// Returns 1 when found, else 0.
int get_param_int(const SettingsReader &reader, const char *param_file, const char *name, int *value, const char *key);

// Iterations a vuser runs in duration, from the pacing of the config file's
// "Iterations" section or of a run-logic file's "RunLogicRunRoot" section,
// into *iterations. Returns IS_PIPE_OK, or IS_PIPE_NO_PACING (nothing
// written) when the pacing gives no pace. Each setting found is appended to
// from, when given.
int estimate_iterations(const SettingsReader &reader, const char *file, bool run_logic, int *iterations, int duration,
                        std::vector<Source> *from = nullptr);

// The files a plan reads. run_logic_file is "" when the config file names
// none; its scaling keys are then read from "" and found nowhere.
struct PlanFiles {
    const char *config_file;
    const char *param_file;
    const char *run_logic_file;
    bool has_run_logic;
};

// The iteration count of a run: from the settings' iteration count when
// duration is -1, else estimated from the pacing.
struct RunIterations {
    int result = IS_PIPE_OK;  // or IS_PIPE_NO_PACING
    int count = 0;
    bool timed = false;
    Source from;  // with record_source: the setting looked at first (its value "" when not set)

    // Whether per-iteration planning writes blocks at all.
    bool plans() const;
};
// record_source fills from, for a plan that is explained; a request that is
// only served leaves it out and allocates nothing for it.
RunIterations find_iterations(const SettingsReader &reader, const PlanFiles &files, int duration,
                              bool record_source = false);

// One unique parameter, as the test information gives it.
struct ParamInput {
    const char *name;
    int fixed_allocation;  // RowsPerVuser, or 0
    int row_count;
};

// A parameter's planned block. code is IS_PIPE_OK, or the code that stops
// the request at this parameter (nothing is written to it then).
struct BlockPlan {
    int code = IS_PIPE_OK;
    std::optional<int> block;               // nothing: the block stays as it is
    std::optional<int> only_existing_rows;  // NotEnoughRowsPolicy, when RowsInInstance applies
};

// Per iteration: the run's count (user_iterations instead, unless -1),
// refined by the parameter's settings. Stops with IS_PIPE_NO_PACING where a
// parameter needs the pace that run does not give. Call only when
// run.plans().
BlockPlan plan_by_iterations(const SettingsReader &reader, const PlanFiles &files, const RunIterations &run,
                             int user_iterations, const ParamInput &param, BlockTrace *trace = nullptr);

// From the parameter's row count divided among gos vusers.
BlockPlan plan_by_gos(const SettingsReader &reader, const char *param_file, int gos, const ParamInput &param,
                      BlockTrace *trace = nullptr);

// From the parameter's row count divided by vuser_count (0: none recorded).
// Stops with IS_PIPE_BAD_ARGUMENT where a parameter needs a vuser count
// while there is none.
BlockPlan plan_by_vuser_count(const SettingsReader &reader, const char *param_file, int vuser_count,
                              const ParamInput &param, BlockTrace *trace = nullptr);

}  // namespace rowpipe::planner

#endif
