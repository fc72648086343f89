// How the library plans each unique parameter's block for a run: the
// library's own planner (rules/planner.h), run over the same settings
// through the same setting reader and recording where each number came
// from. The blocks a run really gets are still the library's own answers;
// this says why.
#ifndef ROWPIPE_EXAMINE_PLANNING_H
#define ROWPIPE_EXAMINE_PLANNING_H

#include <optional>
#include <string>
#include <vector>

#include "script_service.h"
#include "session.h"

namespace rowpipe_examine {

// One setting behind a number: a key of a settings file, or an option.
struct SettingRef {
    std::string file;  // the file's path, or "" for a command-line option
    std::string section;
    std::string key;  // or the option, such as "--iterations"
    std::string value;
};

struct ParamPlan {
    std::size_t index = 0;  // into ScriptFacts::params
    // The block a vuser takes, when a planner writes one; nothing when none
    // does (the block stays as the service delivered it, 1 row).
    std::optional<long long> block;
    std::vector<SettingRef> from;    // the settings the block came from, in the order applied
    std::string how;                 // the arithmetic, e.g. "10 iterations x RowsInInstance 2"
    bool fixed_not_applied = false;  // RowsPerVuser given, but nothing is planned
    bool stops_requests = false;     // a duration without pace: the request fails here
};

struct RunPlan {
    enum class Mode { iterations, gos, vuser_count };
    Mode mode = Mode::iterations;
    // The run's iteration count and where it was looked for (found or not).
    std::optional<long long> iterations;
    SettingRef iterations_from;
    bool planned = true;            // per-iteration planning wrote the blocks
    bool no_pace = false;           // a duration was given and the pacing gives no pace
    std::vector<ParamPlan> params;  // the delivered unique parameters, in order
};

RunPlan plan_run(const ScriptFacts &facts, const Plan &plan, const ScriptService &service);

std::string describe(const SettingRef &ref);

}  // namespace rowpipe_examine

#endif
