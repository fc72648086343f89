// What `rowpipe check` reports: each way the script's data will fail a run,
// naming the parameter, the file and the setting behind it.
#ifndef ROWPIPE_EXAMINE_FINDINGS_H
#define ROWPIPE_EXAMINE_FINDINGS_H

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "planning.h"
#include "report.h"
#include "script_service.h"
#include "session.h"
#include "shortage.h"

namespace rowpipe_examine {

struct Finding {
    enum class Severity { short_data, warning };
    Severity severity = Severity::short_data;
    std::string kind;  // the JSON "kind": data_file_unreadable, parameter_left_out, ...
    std::string parameter;
    std::string other_parameter;  // the second parameter of an overlap
    std::string file;             // the data or settings file concerned
    std::optional<SettingRef> setting;
    std::optional<int> vuser;      // the first vuser affected
    std::optional<long long> row;  // the first shared row of an overlap
    std::string message;
};

// The parameter that limits the unique iteration number, worked out beside
// the library's answer (which names the last parameter counted).
struct IterationLimit {
    std::string parameter;
    int row_count = 0;
    long long divisor = 0;
    bool by_fixed_allocation = false;  // divided by RowsPerVuser, not by the vusers
    long long share = 0;
    long long rows_per_iteration = 1;
    std::optional<SettingRef> rows_in_instance;
};

// The dry run of the vusers, matched against the script's parameters.
struct DryRun {
    std::optional<int> failed_vuser;  // a request failed for another reason
    int failed_code = 0;
    std::string failed_message;
    ShortageFinder finder;
};

// Findings from what the service made of the files and from the plan.
std::vector<Finding> file_findings(const ScriptFacts &facts, const RunPlan &run, const Plan &plan);

// Takes the dry run's vusers (served without the row limit) one by one
// through the row limit's rule, and records what runs short, blocks of 0
// rows, refused blocks and overlapping ranges into findings.
class DryRunExaminer {
public:
    DryRunExaminer(const ScriptFacts &facts, const RunPlan &run, std::vector<Finding> &findings);
    void add(const VuserResult &result);
    DryRun finish();

    struct CursorKey {
        int first_row;
        std::string data_file;
        auto operator<=>(const CursorKey &) const = default;
    };
    struct Cursor {
        long long first = 1;
        long long rows = -1;  // of the parameter that made it; below 0: no limit
        long long next = 1;   // under the row limit
        long long last_handed = std::numeric_limits<long long>::min();  // without it
        std::string parameter;
    };

private:
    void fail(const VuserResult &result, std::string message);

    const ScriptFacts &facts_;
    const RunPlan &run_;
    std::vector<Finding> &findings_;
    std::vector<std::size_t> expected_;  // delivered unique parameters, in order
    std::map<CursorKey, Cursor> cursors_;
    std::set<std::size_t> zero_noted_, refused_noted_, short_noted_;
    std::vector<Shortage> past_end_;  // position: the parameter's index; its first shortage
    DryRun dry_;
};

std::optional<IterationLimit> iteration_limit(const ScriptFacts &facts, const Plan &plan, int vusers,
                                              const ScriptService &service);

Json to_json(const Finding &finding);
Json to_json(const SettingRef &ref);
std::string describe(const Finding &finding);

}  // namespace rowpipe_examine

#endif
