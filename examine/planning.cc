#include "planning.h"

#include <algorithm>
#include <climits>

namespace rowpipe_cli {
namespace {

constexpr long long kMax = INT_MAX;
constexpr long long kMin = INT_MIN;

long long clamp32(long long v) { return std::clamp(v, kMin, kMax); }
long long times(long long a, long long b) { return clamp32(a * b); }  // both within 32 bits: no overflow

// A setting read the way the planners read it, remembered as a reference.
struct Reader {
    const ScriptService &service;
    std::optional<SettingRef> read(const std::string &file, const std::string &section, const std::string &key) const {
        std::optional<std::string> value = service.setting(file, section, key);
        if (!value) return std::nullopt;
        return SettingRef{file, section, key, *value};
    }
};

struct Pace {
    std::optional<long long> estimate;  // nothing: no pace
    std::vector<SettingRef> from;
};

long long ceiling_quotient(long long d, long long p) { return clamp32((d + p - 1) / p); }

long long random_mean(long long min, long long max) {
    if (max < 3) max = 3;
    return (min * 2) / 3 + max / 3;  // each third truncated
}

Pace estimate(const Reader &r, bool from_run_logic, const std::string &file, long long duration) {
    Pace pace;
    const std::string section = from_run_logic ? "RunLogicRunRoot" : "Iterations";
    const std::string key = from_run_logic ? "RunLogicPaceType" : "IterationPace";
    std::optional<SettingRef> type = r.read(file, section, key);
    const std::string word = type ? type->value : "IterationASAP";
    if (type) pace.from.push_back(*type);
    const std::string asap = from_run_logic ? "Asap" : "IterationASAP";
    if (word != asap && settings_number(word) > 0) {
        pace.estimate = ceiling_quotient(duration, settings_number(word));
        return pace;
    }
    const std::string constant = from_run_logic ? "Const" : "IterationMinWait";
    const std::string random = from_run_logic ? "Random" : "IterationRandomWait";
    if (word == constant) {
        std::optional<SettingRef> every =
            r.read(file, section, from_run_logic ? "RunLogicPaceConstTime" : "StartEvery");
        if (every) pace.from.push_back(*every);
        const long long p = every ? settings_number(every->value) : 0;
        if (p > 0) pace.estimate = ceiling_quotient(duration, p);
        return pace;
    }
    if (word == random) {
        std::optional<SettingRef> lo = r.read(file, section, from_run_logic ? "RunLogicRandomPaceMin" : "RandomMin");
        std::optional<SettingRef> hi = r.read(file, section, from_run_logic ? "RunLogicRandomPaceMax" : "RandomMax");
        if (lo) pace.from.push_back(*lo);
        if (hi) pace.from.push_back(*hi);
        const long long mean = random_mean(lo ? settings_number(lo->value) : 0, hi ? settings_number(hi->value) : 0);
        if (mean == 0) return pace;
        pace.estimate = from_run_logic ? ceiling_quotient(duration, mean) : clamp32(duration / mean);
        return pace;
    }
    return pace;
}

bool is_once(const Reader &r, const ScriptFacts &facts, const ParamFacts &p) {
    std::optional<SettingRef> mode = r.read(facts.parameter.path, p.section, "GenerateNewVal");
    return mode && mode->value == "Once";
}

// RowsInInstance above 1 multiplies the block.
void rows_in_instance(const Reader &r, const ScriptFacts &facts, const ParamFacts &p, ParamPlan &out) {
    std::optional<SettingRef> k = r.read(facts.parameter.path, p.section, "RowsInInstance");
    if (!k || settings_number(k->value) <= 1) return;
    out.block = times(*out.block, settings_number(k->value));
    out.from.push_back(*k);
    out.how += " x RowsInInstance " + std::to_string(settings_number(k->value));
}

SettingRef option(const char *name, long long value) { return SettingRef{"", "", name, std::to_string(value)}; }

}  // namespace

long long settings_number(const std::string &text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), kMax + 1);
    return clamp32(negative ? -value : value);
}

std::string describe(const SettingRef &ref) {
    if (ref.file.empty()) return ref.key + " " + ref.value;
    // The reader takes an empty value for none.
    if (ref.value.empty()) return ref.file + " [" + ref.section + "] " + ref.key + " (not set)";
    return ref.file + " [" + ref.section + "] " + ref.key + "=" + ref.value;
}

RunPlan plan_run(const ScriptFacts &facts, const Plan &plan, const ScriptService &service) {
    const Reader r{service};
    RunPlan run;
    const bool has_run_logic = facts.run_logic.named;
    const std::string &logic = facts.run_logic.path;
    const bool timed = plan.duration != -1;

    // The run's iteration count, as the iteration planner finds it.
    long long count = 0;
    if (!timed) {
        run.iterations_from = has_run_logic ? SettingRef{logic, "RunLogicRunRoot", "RunLogicNumOfIterations", ""}
                                            : SettingRef{plan.config, "Iterations", "NumOfIterations", ""};
        if (std::optional<SettingRef> found =
                r.read(run.iterations_from.file, run.iterations_from.section, run.iterations_from.key)) {
            run.iterations_from = *found;
            count = settings_number(found->value);
            run.iterations = count;
        }
    } else {
        Pace pace = estimate(r, has_run_logic, has_run_logic ? logic : plan.config, plan.duration);
        run.iterations_from = pace.from.empty() ? SettingRef{has_run_logic ? logic : plan.config,
                                                             has_run_logic ? "RunLogicRunRoot" : "Iterations",
                                                             has_run_logic ? "RunLogicPaceType" : "IterationPace", ""}
                                                : pace.from.front();
        if (pace.estimate) {
            count = *pace.estimate;
            run.iterations = count;
        } else {
            run.no_pace = true;
        }
    }
    run.planned = run.no_pace || count >= 1;

    if (plan.share_among)
        run.mode = RunPlan::Mode::vuser_count;
    else if (plan.gos)
        run.mode = RunPlan::Mode::gos;

    bool stopped = false;
    for (std::size_t i = 0; i < facts.params.size(); ++i) {
        const ParamFacts &p = facts.params[i];
        if (!p.delivered || !p.unique()) continue;
        ParamPlan out;
        out.index = i;
        const bool once = is_once(r, facts, p);
        const bool fixed = p.fixed_allocation >= 1;
        const SettingRef fixed_ref{facts.parameter.path, p.section, "RowsPerVuser", std::to_string(p.fixed_allocation)};
        const SettingRef once_ref{facts.parameter.path, p.section, "GenerateNewVal", "Once"};

        if (run.mode == RunPlan::Mode::vuser_count) {
            const long long vusers = *plan.share_among;
            if (!once) {
                if (fixed) {
                    out.block = p.fixed_allocation;
                    out.from.push_back(fixed_ref);
                    out.how = "RowsPerVuser " + std::to_string(p.fixed_allocation);
                } else {
                    out.block = std::max<long long>(p.row_count / vusers, 1);
                    out.from.push_back(option("--share-among", vusers));
                    out.how = std::to_string(p.row_count) + " rows / " + std::to_string(vusers) + " vusers";
                    if (p.row_count / vusers == 0) out.how += ", raised to 1";
                }
            } else {
                std::optional<SettingRef> k = r.read(facts.parameter.path, p.section, "RowsInInstance");
                if (k && settings_number(k->value) > 1) {
                    out.block = settings_number(k->value);
                    out.from = {once_ref, *k};
                    out.how = "Once, RowsInInstance " + k->value;
                }
            }
            run.params.push_back(std::move(out));
            continue;
        }

        if (run.mode == RunPlan::Mode::gos && !run.planned) {
            if (!once) {
                const long long gos = *plan.gos;
                out.block = fixed ? p.fixed_allocation : gos >= 1 ? p.row_count / gos : 0;
                out.from.push_back(fixed ? fixed_ref : option("--gos", gos));
                out.how = fixed ? "RowsPerVuser " + std::to_string(p.fixed_allocation)
                                : std::to_string(p.row_count) + " rows / gos " + std::to_string(gos);
            } else {
                out.block = 1;
                out.from.push_back(once_ref);
                out.how = "Once";
            }
            run.params.push_back(std::move(out));
            continue;
        }

        if (!run.planned || stopped) {
            out.fixed_not_applied = fixed && !stopped;
            run.params.push_back(std::move(out));
            continue;
        }
        long long b = count;
        SettingRef base = run.iterations_from;
        if (plan.iterations) {
            b = *plan.iterations;
            base = option("--iterations", *plan.iterations);
        }
        if (!once) {
            if (run.no_pace) {
                // The request stops here with IS_PIPE_NO_PACING.
                stopped = true;
                out.stops_requests = true;
                out.from.push_back(run.iterations_from);
                run.params.push_back(std::move(out));
                continue;
            }
            if (fixed) {
                b = p.fixed_allocation;
                out.from.push_back(fixed_ref);
                out.how = "RowsPerVuser " + std::to_string(b);
            } else if (!timed) {
                out.from.push_back(base);
                out.how = std::to_string(b) + " iterations";
                if (std::optional<SettingRef> total = r.read(facts.parameter.path, p.section, "NumOfTotalIterations")) {
                    b = settings_number(total->value);
                    out.from = {*total};
                    out.how = "NumOfTotalIterations " + std::to_string(b);
                }
                std::optional<SettingRef> old_count = r.read(logic, "RunLogicRunRoot", "RunLogicOldNumOfIterations");
                std::optional<SettingRef> new_count =
                    old_count ? r.read(logic, "RunLogicRunRoot", "RunLogicNumOfIterations") : std::nullopt;
                if (has_run_logic && old_count && new_count && settings_number(old_count->value) != 0) {
                    const long long o = settings_number(old_count->value);
                    const long long n = settings_number(new_count->value);
                    b = clamp32(times(n, b) / o);
                    out.from.push_back(*new_count);
                    out.from.push_back(*old_count);
                    out.how = "(" + std::to_string(n) + " x " + out.how + ") / " + std::to_string(o);
                }
            } else {
                out.from.push_back(base);
                out.how = std::to_string(b) + " iterations";
                if (std::optional<SettingRef> group = r.read(facts.parameter.path, p.section, "NumOfGroupIterations")) {
                    b = times(b, settings_number(group->value));
                    out.from.push_back(*group);
                    out.how += " x NumOfGroupIterations " + std::to_string(settings_number(group->value));
                }
            }
        } else {
            b = 1;
            out.from.push_back(once_ref);
            out.how = "Once";
        }
        out.block = b;
        rows_in_instance(r, facts, p, out);
        run.params.push_back(std::move(out));
    }
    return run;
}

}  // namespace rowpipe_cli
