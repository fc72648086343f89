/*
 * Explains a run's numbers by asking the planner for them and recording which settings or options
 * they came from. plan_run finds the iteration count first, since its outcome decides which branch
 * each parameter takes, then settles the mode and walks the script's parameters in order. ref_of
 * and take_trace carry the planner's answers into the result, and describe puts one such source
 * into words.
 */
#include "planning.h"

#include "planner.h"

namespace rowpipe_examine {
namespace {

namespace planner = rowpipe::planner;

// The planner's sources in the command's words: a controller's value is the
// option that sets it.
SettingRef ref_of(const planner::Source &source) {
    // An empty file marks an option, and describe relies on that: a count of 10 from
    // kUserIterations reads "--iterations 10".
    switch (source.kind) {
        case planner::Source::Kind::kUserIterations:
            return {"", "", "--iterations", source.value};
        case planner::Source::Kind::kGos:
            return {"", "", "--gos", source.value};
        case planner::Source::Kind::kVuserCount:
            return {"", "", "--share-among", source.value};
        case planner::Source::Kind::kSetting:
            break;
    }
    return {source.file, source.section, source.key, source.value};
}

void take_trace(const planner::BlockTrace &trace, const planner::BlockPlan &plan, ParamPlan &out) {
    if (plan.block) out.block = *plan.block;
    for (const planner::Source &s : trace.from) out.from.push_back(ref_of(s));
    out.how = trace.how;
}

}  // namespace

std::string describe(const SettingRef &ref) {
    if (ref.file.empty()) return ref.key + " " + ref.value;
    // The reader takes an empty value for none.
    if (ref.value.empty()) return ref.file + " [" + ref.section + "] " + ref.key + " (not set)";
    return ref.file + " [" + ref.section + "] " + ref.key + "=" + ref.value;
}

RunPlan plan_run(const ScriptFacts &facts, const Plan &plan, const ScriptService &service) {
    RunPlan run;
    const bool has_run_logic = facts.run_logic.named;
    const planner::PlanFiles files{plan.config.c_str(), facts.parameter.path.c_str(),
                                   has_run_logic ? facts.run_logic.path.c_str() : "", has_run_logic};
    const planner::RunIterations iterations = planner::find_iterations(service, files, plan.duration, true);
    run.iterations_from = ref_of(iterations.from);
    // The count stays empty without pace, and also when it is neither timed nor backed by a value;
    // iterations_from is filled regardless, so the place searched can still be shown.
    if (iterations.result == IS_PIPE_NO_PACING)
        run.no_pace = true;
    else if (iterations.timed || !iterations.from.value.empty())
        run.iterations = iterations.count;
    run.planned = iterations.plans();

    // share_among wins when both options are given.
    if (plan.share_among)
        run.mode = RunPlan::Mode::vuser_count;
    else if (plan.gos)
        run.mode = RunPlan::Mode::gos;

    // Once a parameter answers IS_PIPE_NO_PACING, later ones get no plan: if the second of three
    // stops the request, the third is listed with no block and fixed_not_applied false.
    bool stopped = false;
    for (std::size_t i = 0; i < facts.params.size(); ++i) {
        const ParamFacts &p = facts.params[i];
        if (!p.delivered || !p.unique()) continue;
        ParamPlan out;
        // Positions differ from run.params because of the skips above: if only facts.params[1]
        // qualifies, it becomes run.params[0] with index 1.
        out.index = i;
        const planner::ParamInput param{p.name.c_str(), p.fixed_allocation, p.row_count};
        planner::BlockTrace trace;
        if (run.mode == RunPlan::Mode::vuser_count) {
            take_trace(trace, planner::plan_by_vuser_count(service, files.param_file, *plan.share_among, param, &trace),
                       out);
        } else if (run.mode == RunPlan::Mode::gos && !run.planned) {
            take_trace(trace, planner::plan_by_gos(service, files.param_file, *plan.gos, param, &trace), out);
        } else if (!run.planned || stopped) {
            out.fixed_not_applied = p.fixed_allocation >= 1 && !stopped;
        } else {
            const planner::BlockPlan planned =
                planner::plan_by_iterations(service, files, iterations, plan.iterations.value_or(-1), param, &trace);
            take_trace(trace, planned, out);
            // The request stops here with IS_PIPE_NO_PACING.
            stopped = out.stops_requests = planned.code == IS_PIPE_NO_PACING;
        }
        run.params.push_back(std::move(out));
    }
    return run;
}

}  // namespace rowpipe_examine
