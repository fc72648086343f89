/*
 * Turns what is known about a script's settings files, its run plan and a dry run into findings,
 * each either "short" (data is missing or shared) or a warning. file_findings runs a series of
 * passes over the same facts and gathers their results in one list. DryRunExaminer works in steps:
 * its constructor picks the parameters to expect, add takes one vuser's result at a time in the
 * order the blocks were handed out, and finish, called once at the end, reports what only shows
 * over the whole run. Between the steps it carries one cursor per data file and first row, from
 * which the row limit is replayed. iteration_limit is independent of these and finds the parameter
 * with the smallest share of rows. The to_json and describe functions render the results.
 */
#include "findings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "cursor_rule.h"
#include "is_pipe.h"
#include "result_codes.h"
#include "saturating.h"
#include "unknown_keys.h"

namespace rowpipe_examine {
namespace {

using Severity = Finding::Severity;

// Equal apart from case. The sizes must be compared first, because this form of std::equal reads b
// as far as a reaches. The casts are needed since std::tolower is undefined for a negative char,
// which a byte above 127 can be.
bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The prefix is 10 characters long, which is why callers cut the parameter's name out with
// substr(10): "Parameter:City" gives "City". A section that is only the prefix passes too, with an
// empty name.
bool is_parameter_section(std::string_view section) {
    return section.size() >= 10 && same_word(section.substr(0, 10), "parameter:");
}

SettingRef param_setting(const ScriptFacts &facts, const ParamFacts &p, const char *key, std::string value) {
    return SettingRef{facts.parameter.path, p.section, key, std::move(value)};
}

// Keeps a missing line (nothing) apart from a line whose value is empty (an empty string).
std::optional<std::string> value_of(const ScriptFacts &facts, const ParamFacts &p, std::string_view key) {
    const SettingLine *line = facts.parameter_setting(p.section, key);
    if (line == nullptr) return std::nullopt;
    return line->value;
}

// Fills the fields that the findings have in common. The vuser, the row and the other parameter
// are not among them; a caller that knows them sets them on the result before storing it.
Finding make(Severity severity, std::string kind, std::string parameter, std::string file,
             std::optional<SettingRef> setting, std::string message) {
    Finding f;
    f.severity = severity;
    f.kind = std::move(kind);
    f.parameter = std::move(parameter);
    f.file = std::move(file);
    f.setting = std::move(setting);
    f.message = std::move(message);
    return f;
}

// The last "General" / key line of a settings file: the one the service
// reads, which names another file.
std::optional<SettingRef> general_setting(const FileFacts &file, const char *key) {
    std::optional<SettingRef> named;
    for (const SettingLine &s : file.settings)
        if (same_word(s.section, "General") && same_word(s.key, key))
            named = SettingRef{file.path, s.section, s.key, s.value};
    return named;
}

// Each file is judged by itself, so one run can report several of them. An unreadable file is
// blamed on the line that names it, where there is one, since that line is usually what has to
// change.
void settings_file_findings(const ScriptFacts &facts, std::vector<Finding> &out) {
    if (!facts.script.readable)
        out.push_back(
            make(Severity::short_data, "settings_unreadable", "", facts.script.path, std::nullopt,
                 "the script file cannot be read (" + facts.script.reason + "): the script has no parameters"));
    // Asked only of a script file that could be read; otherwise an unreadable file would also be
    // accused of naming no parameter file.
    if (facts.script.readable && !facts.parameter.named)
        out.push_back(make(Severity::warning, "no_parameter_file", "", facts.script.path,
                           SettingRef{facts.script.path, "General", "ParameterFile", ""},
                           "the script file names no parameter file ([General] ParameterFile), so the script has "
                           "no parameters: is it the script file, and were the script and the config given in "
                           "that order?"));
    if (facts.parameter.named && !facts.parameter.readable) {
        out.push_back(
            make(Severity::short_data, "settings_unreadable", "", facts.parameter.path,
                 general_setting(facts.script, "ParameterFile"),
                 "the parameter file cannot be read (" + facts.parameter.reason + "): the script has no parameters"));
    }
    if (!facts.config.readable)
        out.push_back(make(
            Severity::short_data, "settings_unreadable", "", facts.config.path, std::nullopt,
            "the config file cannot be read (" + facts.config.reason + "): the run's planning settings are not there"));
    // A config that names no run-logic file is no finding: the iteration settings then come from
    // the config itself.
    if (facts.run_logic.named && !facts.run_logic.readable) {
        out.push_back(make(Severity::short_data, "settings_unreadable", "", facts.run_logic.path,
                           general_setting(facts.config, "DefaultRunLogic"),
                           "the run-logic file that the config names cannot be read (" + facts.run_logic.reason +
                               "): the run's planning settings are not there"));
    }
}

void parameter_findings(const ScriptFacts &facts, std::vector<Finding> &out) {
    for (const ParamFacts &p : facts.params) {
        if (!p.delivered) {
            std::optional<SettingRef> setting;
            // The setting is attached only when the reason points at a key. An empty reason_file
            // stands for the parameter file, both here and for the finding's own file.
            if (!p.reason_key.empty())
                setting = SettingRef{p.reason_file.empty() ? facts.parameter.path : p.reason_file, p.section,
                                     p.reason_key, p.reason_value};
            out.push_back(make(Severity::short_data, "parameter_left_out", p.name,
                               p.reason_file.empty() ? facts.parameter.path : p.reason_file, setting,
                               "left out of the script's parameters: " +
                                   (p.reason.empty() ? std::string("no reason given") : p.reason)));
            // A parameter that was left out gets this one finding; its data file is not looked at
            // as well.
            continue;
        }
        if (!p.unique() || !p.from_file()) continue;
        // The reference is built even when there is no DataFile line, with an empty value, so that
        // the finding still shows which key to set.
        const SettingRef data_file = param_setting(facts, p, "DataFile", value_of(facts, p, "DataFile").value_or(""));
        if (p.data_file.empty()) {
            out.push_back(make(Severity::short_data, "data_file_unreadable", p.name, "", data_file,
                               "names no data file (DataFile): its rows do not exist"));
            continue;
        }
        std::string reason;
        // A reason already recorded wins over a fresh look at the file system, which is taken only
        // when the file was not read and nothing says why.
        if (!p.data_file_read && !p.reason.empty()) {
            reason = p.reason;
        } else if (!p.data_file_read) {
            // RowCount given: the service did not need the file, but the vusers do.
            std::error_code ec;
            // The form with an error code does not throw. A path that does not exist becomes
            // "missing", another failure gives the system's own message, and a regular file leaves
            // the reason empty, so nothing is reported. Only existence and type are looked at; the
            // file is not opened.
            std::filesystem::file_status status = std::filesystem::status(p.data_file, ec);
            if (!std::filesystem::exists(status))
                reason = ec && ec != std::errc::no_such_file_or_directory ? ec.message() : "missing";
            else if (!std::filesystem::is_regular_file(status))
                reason = "not a regular file";
        }
        if (!reason.empty())
            out.push_back(make(Severity::short_data, "data_file_unreadable", p.name, p.data_file, data_file,
                               "its data file cannot be read: " + reason));
    }
}

// Words that the library compares exactly, by where it reads them.
struct Word {
    // Compared as text with the role names in word_and_place_findings, so the spelling must be the
    // same there, or the entry never matches.
    const char *role;     // "config", "run logic", "parameter"
    const char *section;  // nullptr: any parameter section
    const char *key;
    std::vector<const char *> words;
    const char *otherwise;  // what applies when none matches
};

const Word kWords[] = {
    {"config",
     "Iterations",
     "IterationPace",
     {"IterationASAP", "IterationMinWait", "IterationRandomWait"},
     "no pace (as soon as possible)"},
    {"run logic", "RunLogicRunRoot", "RunLogicPaceType", {"Asap", "Const", "Random"}, "no pace (as soon as possible)"},
    {"parameter", nullptr, "GenerateNewVal", {"Once"}, "a new value each iteration (not Once)"},
    {"parameter", nullptr, "NotEnoughRowsPolicy", {"OnlyExistingRows"}, "the policy is not set"},
};

// The one place from which a key is read. The role follows the same spelling as in Word.
struct Home {
    const char *role;
    const char *section;  // nullptr: parameter sections
};

// Where planning reads each setting (and the script service its own).
const std::map<std::string, Home, std::less<>> &setting_homes() {
    // The keys must be in lower case, because the lookup passes the key through lower() first; an
    // entry with a capital would never be found. The map is allocated once and never deleted, so
    // no destructor runs at exit while something might still use it.
    static const auto *homes = new std::map<std::string, Home, std::less<>>{
        {"defaultrunlogic", {"config", "General"}},
        {"numofiterations", {"config", "Iterations"}},
        {"iterationpace", {"config", "Iterations"}},
        {"startevery", {"config", "Iterations"}},
        {"randommin", {"config", "Iterations"}},
        {"randommax", {"config", "Iterations"}},
        {"runlogicnumofiterations", {"run logic", "RunLogicRunRoot"}},
        {"runlogicoldnumofiterations", {"run logic", "RunLogicRunRoot"}},
        {"runlogicpacetype", {"run logic", "RunLogicRunRoot"}},
        {"runlogicpaceconsttime", {"run logic", "RunLogicRunRoot"}},
        {"runlogicrandompacemin", {"run logic", "RunLogicRunRoot"}},
        {"runlogicrandompacemax", {"run logic", "RunLogicRunRoot"}},
        {"generatenewval", {"parameter", nullptr}},
        {"numoftotaliterations", {"parameter", nullptr}},
        {"numofgroupiterations", {"parameter", nullptr}},
        {"rowsininstance", {"parameter", nullptr}},
        {"notenoughrowspolicy", {"parameter", nullptr}},
        {"rowspervuser", {"parameter", nullptr}},
        {"rowcount", {"parameter", nullptr}},
        {"firstrow", {"parameter", nullptr}},
        {"datafile", {"parameter", nullptr}},
    };
    return *homes;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Iteration keys of the config file that a named run-logic file replaces.
bool replaced_by_run_logic(std::string_view key) {
    // DefaultRunLogic is not among them although it stands in the config too: it is the line that
    // names the run-logic file, so it is still read.
    return same_word(key, "NumOfIterations") || same_word(key, "IterationPace") || same_word(key, "StartEvery") ||
           same_word(key, "RandomMin") || same_word(key, "RandomMax");
}

// Puts each line of each readable file through two separate tests: whether its value is a known
// word in the wrong case, and whether its key stands where it is read. One line can fail both,
// such as IterationPace written "iterationasap" in a config that also names a run-logic file.
void word_and_place_findings(const ScriptFacts &facts, std::vector<Finding> &out) {
    struct Role {
        const char *name;
        const FileFacts &file;
    };
    const Role roles[] = {{"config", facts.config}, {"run logic", facts.run_logic}, {"parameter", facts.parameter}};
    for (const Role &role : roles) {
        if (!role.file.readable) continue;
        for (const SettingLine &s : role.file.settings) {
            const SettingRef ref{role.file.path, s.section, s.key, s.value};
            const bool in_parameter = is_parameter_section(s.section);
            for (const Word &w : kWords) {
                if (std::string_view(w.role) != role.name || !same_word(s.key, w.key)) continue;
                // A word with a fixed section must stand in that section; one without belongs to
                // any parameter section.
                if (w.section != nullptr ? !same_word(s.section, w.section) : !in_parameter) continue;
                bool exact = false;
                const char *near = nullptr;
                for (const char *word : w.words) {
                    if (s.value == word)
                        exact = true;
                    else if (same_word(s.value, word))
                        near = word;
                }
                // Only a difference in case is reported. For GenerateNewVal, "once" leaves exact
                // false and near at "Once", so it is a finding; "Each" resembles no word and
                // passes without one, as other values are legitimate or at least not recognisable
                // slips.
                if (!exact && near != nullptr)
                    out.push_back(make(Severity::warning, "inexact_word",
                                       in_parameter ? s.section.substr(10) : std::string(), role.file.path, ref,
                                       "\"" + s.value + "\" is not \"" + near +
                                           "\": words are compared exactly, case included, so " + w.otherwise +
                                           " applies"));
            }
            auto home = setting_homes().find(lower(s.key));
            // Keys that the table does not know are passed over here; file_findings has a separate
            // pass for unknown keys.
            if (home == setting_homes().end()) continue;
            const Home &h = home->second;
            const bool right_file = std::string_view(h.role) == role.name;
            const bool right_section = h.section != nullptr ? same_word(s.section, h.section) : in_parameter;
            if (right_file && right_section) {
                // Even a line in its proper place can be without effect. That the run-logic file
                // is named is enough for this, whether or not it could be read, so NumOfIterations
                // under [Iterations] is reported in both cases.
                if (std::string_view(role.name) == "config" && facts.run_logic.named && replaced_by_run_logic(s.key))
                    out.push_back(make(Severity::warning, "setting_not_read", "", role.file.path, ref,
                                       s.key + " is not read: the config names a run-logic file (" +
                                           facts.run_logic.path + "), whose RunLogicRunRoot settings plan the run"));
                continue;
            }
            std::string where = std::string("the ") + h.role + " file's " +
                                (h.section != nullptr ? "[" + std::string(h.section) + "]" : "[parameter:NAME]") +
                                " section";
            out.push_back(make(Severity::warning, "setting_not_read", in_parameter ? s.section.substr(10) : "",
                               role.file.path, ref,
                               s.key + " in [" + s.section + "] of the " + role.name +
                                   " file is read by nothing: planning reads it from " + where));
        }
    }
}

// Has something to say only when the run is planned by iterations, has parameters and yet ended
// without a plan. It then reports the missing count itself and each option or setting that loses
// its effect because of it.
void plan_findings(const ScriptFacts &facts, const RunPlan &run, const Plan &plan, std::vector<Finding> &out) {
    if (run.params.empty() || run.mode != RunPlan::Mode::iterations || run.planned) return;
    const SettingRef &where = run.iterations_from;
    const std::string looked = where.file + " [" + where.section + "] " + where.key;
    // An empty value means that no line gave a count; a value that is there was read and found too
    // small.
    const std::string found = where.value.empty() ? "not found" : "\"" + where.value + "\" is below 1";
    out.push_back(make(Severity::warning, "no_iteration_count", "", where.file, where,
                       "no iteration count (" + looked + ": " + found +
                           "): nothing is planned, and every vuser gets the script service's initial block of 1 row"));
    if (plan.iterations)
        out.push_back(make(Severity::warning, "option_not_applied", "", "",
                           SettingRef{"", "", "--iterations", std::to_string(*plan.iterations)},
                           "--iterations " + std::to_string(*plan.iterations) +
                               " is not applied: without an iteration count nothing is planned"));
    for (const ParamPlan &pp : run.params) {
        if (!pp.fixed_not_applied) continue;
        // The index counts in facts.params, not in run.params, whose entries may be fewer or stand
        // elsewhere.
        const ParamFacts &p = facts.params[pp.index];
        out.push_back(make(Severity::warning, "option_not_applied", p.name, facts.parameter.path,
                           param_setting(facts, p, "RowsPerVuser", std::to_string(p.fixed_allocation)),
                           "RowsPerVuser " + std::to_string(p.fixed_allocation) +
                               " is not applied: without an iteration count nothing is planned"));
    }
}

// The block a parameter's setting gave, for the findings about it.
std::optional<SettingRef> block_setting(const ScriptFacts &facts, const RunPlan &run, std::size_t index) {
    // The last entry of from is the one blamed. A parameter that is not in the plan, or whose
    // block came from no setting, gives nothing, and its finding then carries no setting.
    for (const ParamPlan &pp : run.params)
        if (pp.index == index && !pp.from.empty()) return pp.from.back();
    (void)facts;
    return std::nullopt;
}

}  // namespace

// The order of the calls is the order of the findings in the result: files, parameters, plan,
// words and places, then unknown keys.
std::vector<Finding> file_findings(const ScriptFacts &facts, const RunPlan &run, const Plan &plan) {
    std::vector<Finding> out;
    settings_file_findings(facts, out);
    parameter_findings(facts, out);
    plan_findings(facts, run, plan, out);
    word_and_place_findings(facts, out);
    for (Finding &f : unknown_key_findings(facts)) out.push_back(std::move(f));
    return out;
}

// Keeps the indexes in the order of facts.params. add relies on that order to tell which parameter
// wrote which fragment, so it must stay the order in which the library writes them.
DryRunExaminer::DryRunExaminer(const ScriptFacts &facts, const RunPlan &run, std::vector<Finding> &findings)
    : facts_(facts), run_(run), findings_(findings) {
    for (std::size_t i = 0; i < facts.params.size(); ++i)
        if (facts.params[i].delivered && facts.params[i].unique()) expected_.push_back(i);
}

// Marks the dry run as failed. add returns at once from then on, so the first failure is the one
// that is kept, and later vusers change neither the cursors nor the findings.
void DryRunExaminer::fail(const VuserResult &r, std::string message) {
    dry_.failed_vuser = r.vuser;
    dry_.failed_code = r.code;
    dry_.failed_message = std::move(message);
}

// Matches the vuser's fragments to the expected parameters, replays each block of rows against the
// row limit, and hands the finder both versions: wanted, as the library gave it, and got, as the
// limit would leave it. Vusers must come in their real order, because each one starts where the
// cursors were left by the one before.
void DryRunExaminer::add(const VuserResult &r) {
    if (dry_.failed_vuser) return;
    const ScriptFacts &facts = facts_;
    const RunPlan &run = run_;
    std::vector<Finding> &findings = findings_;
    auto &cursors = cursors_;
    // A rewind puts back only the next row. The furthest row ever handed out stays, since finish
    // needs it to find overlaps over the whole run.
    if (r.rewound_before)
        for (auto &[key, c] : cursors) c.next = c.first;
    // A bad argument is let through because a negative block can explain it while the other
    // parameters' fragments are still usable. Any other failure ends the dry run here.
    const bool served = request_served(r.code);
    if (!served && r.code != IS_PIPE_BAD_ARGUMENT) return fail(r, r.message);
    // Which parameter wrote which fragment; a parameter refused for a
    // negative block wrote none.
    std::vector<std::pair<std::size_t, const Fragment *>> matched;
    std::size_t j = 0;
    bool refused_any = false;
    // Walks parameters and fragments side by side, moving on in the fragments only on a match.
    // With file parameters A, B and C and fragments for A and C, B meets C's fragment, does not
    // fit and counts as refused; C then takes that same fragment.
    for (std::size_t index : expected_) {
        const ParamFacts &p = facts.params[index];
        const Fragment *f = j < r.fragments.size() ? &r.fragments[j] : nullptr;
        const bool fits = f != nullptr && (p.from_file() ? f->kind == Fragment::Kind::rows && f->name == p.name
                                                         : f->kind == Fragment::Kind::automatic);
        if (fits) {
            matched.push_back({index, f});
            ++j;
            continue;
        }
        refused_any = true;
        // insert tells whether the index is new, so a parameter refused for a thousand vusers
        // gives one finding, at the first of them.
        if (refused_noted_.insert(index).second) {
            Finding finding = make(Severity::short_data, "refused_block", p.name, facts.parameter.path,
                                   block_setting(facts, run, index),
                                   "the library refused its block at vuser " + std::to_string(r.vuser) + " (" +
                                       code_name(r.code) + "): a negative block size, so the vuser gets no rows");
            finding.vuser = r.vuser;
            findings.push_back(std::move(finding));
        }
    }
    // Fragments left over mean that the walk went out of step, and a bad argument without any
    // refused parameter has no explanation. In neither case can the ranges be trusted to belong to
    // the parameters they were given to.
    if (j != r.fragments.size() || (!served && !refused_any))
        return fail(r, r.message.empty() ? "ranges that do not match the script's parameters" : r.message);
    // The same request under the row limit, by the library's cursor rule.
    std::vector<Fragment> wanted, got;
    // A bad argument that gets this far has been explained by a refused block and reported, so it
    // is replaced by success; what is compared below is the effect of the row limit alone.
    int got_code = served ? r.code : IS_PIPE_OK;
    for (const auto &[index, f] : matched) {
        wanted.push_back(*f);
        // A fragment without rows has no limit to meet and goes unchanged into both lists.
        if (f->kind != Fragment::Kind::rows) {
            got.push_back(*f);
            continue;
        }
        const ParamFacts &p = facts.params[index];
        // Parameters with the same data file and first row share one cursor. If A and B both start
        // at row 1 and take 5 rows each, with rows enough, A gets 1-5 and B 6-10. The cursor bears
        // the name of the parameter that came first.
        auto [it, added] = cursors.try_emplace(DryRunExaminer::CursorKey{p.first_row, p.data_file});
        DryRunExaminer::Cursor &c = it->second;
        if (added) {
            c.first = p.first_row;
            c.next = p.first_row;
            c.rows = p.row_count;
            c.parameter = p.name;
        }
        // Taken from the block before the row limit, so it can lie beyond the end of the data;
        // finish counts those rows as used too.
        c.last_handed = std::max(c.last_handed, static_cast<long long>(f->last));
        // Both ends belong to the block: rows 5 to 9 are 5 rows, and an empty block has its last
        // row one before its first.
        long long b = f->last - f->first + 1;
        if (b == 0 && zero_noted_.insert(index).second) {
            Finding finding = make(
                Severity::short_data, "empty_block", p.name, facts.parameter.path, block_setting(facts, run, index),
                "a block of 0 rows from vuser " + std::to_string(r.vuser) + ": the vuser gets no row of it");
            finding.vuser = r.vuser;
            findings.push_back(std::move(finding));
        }
        const int n = static_cast<int>(c.next);
        const rowpipe::BlockAnswer answer =
            rowpipe::take_block({n, rowpipe::saturate(b), static_cast<int>(c.first), static_cast<int>(c.rows), true});
        if (answer.outcome == rowpipe::BlockOutcome::kNegativeBlock)
            return fail(r, "ranges that do not match the script's parameters");
        // What remains is either a refusal or a block cut short. Only a parameter's first shortage
        // is stored, and finish makes the finding of it. For a cut block the range actually left
        // is stored too: from row 9 with 2 rows left, 9-10.
        if (answer.outcome != rowpipe::BlockOutcome::kTaken) {
            const bool refused = answer.outcome == rowpipe::BlockOutcome::kOutOfRows;
            // Known here even where the library's output would hide it
            // behind a later parameter's refusal.
            if (short_noted_.insert(index).second)
                past_end_.push_back(
                    {index, p.name, r.vuser, refused ? Shortage::How::refused : Shortage::How::clipped, *f,
                     refused ? std::nullopt
                             : std::optional<Fragment>(Fragment::rows(f->name, n, n + answer.block_size - 1))});
            // A refused request gives the vuser nothing, so the blocks collected for earlier
            // parameters are dropped as well. The cursor does not move. The loop still goes on, so
            // that wanted is complete and shortages of later parameters are noted.
            if (refused) {
                got.clear();
                got_code = IS_PIPE_OUT_OF_ROWS;
                continue;
            }
        }
        // Reckoned in 64 bits, so that a block near the largest int does not overflow. From row 1
        // with 5 rows, the range is 1-5 and the next row 6.
        got.push_back(Fragment::rows(f->name, n, std::int64_t{n} + answer.block_size - 1));
        c.next = std::int64_t{n} + answer.block_size;
    }
    if (!dry_.finder.add(r.vuser, wanted, got_code, got)) fail(r, "ranges do not match the plan");
}

// Adds the findings that need the whole run, shortages first and overlaps after, and then moves
// the collected result out. The examiner is spent afterwards: call this once, after the last add.
DryRun DryRunExaminer::finish() {
    const ScriptFacts &facts = facts_;
    std::vector<Finding> &findings = findings_;
    auto &cursors = cursors_;
    const auto &expected = expected_;
    std::unordered_map<std::string, const ParamFacts *> by_name;
    for (std::size_t index : expected) by_name.try_emplace(facts.params[index].name, &facts.params[index]);
    auto named = [&](const std::string &name) -> const ParamFacts * {
        auto it = by_name.find(name);
        return it == by_name.end() ? nullptr : it->second;
    };
    // The position is the index into facts.params that add stored.
    for (const Shortage &s : past_end_) {
        const ParamFacts *p = &facts.params[s.position];
        Finding finding =
            make(Severity::short_data, "past_end", s.parameter, p != nullptr ? p->data_file : "", std::nullopt, "");
        // Blames the setting that fixed the number of rows: RowCount when it was given, otherwise
        // the data file whose rows were counted.
        if (p != nullptr)
            finding.setting = p->row_count_given
                                  ? param_setting(facts, *p, "RowCount", std::to_string(p->row_count))
                                  : param_setting(facts, *p, "DataFile", value_of(facts, *p, "DataFile").value_or(""));
        const std::string rows =
            p != nullptr ? std::to_string(p->row_count) + " rows from row " + std::to_string(p->first_row) : "its rows";
        finding.message = std::string(s.how == Shortage::How::clipped ? "clipped" : "refused") + " at vuser " +
                          std::to_string(s.first_vuser) + ": wanted rows " + std::to_string(s.wanted.first) + "-" +
                          std::to_string(s.wanted.last) + ", the data has " + rows +
                          "; without the row limit the vuser would get rows that do not exist";
        finding.vuser = s.first_vuser;
        findings.push_back(std::move(finding));
    }

    // Ranges of different cursors on one data file must not meet. Sorted by
    // first row, each cursor is held against the one before it that reaches
    // furthest, so that a file of many cursors is one pass.
    auto end = [](const DryRunExaminer::Cursor &c) {
        // The last row that a cursor covers, by its data or by what was handed out, whichever is
        // further. From row 1 with 10 rows it is 10, or 13 if a block ran to 13. An unknown,
        // negative row count leaves the row before the first, so the cursor is empty unless rows
        // were handed out.
        return std::max(c.rows >= 0 ? c.first + c.rows - 1 : c.first - 1, c.last_handed);
    };
    std::map<std::string, std::vector<const DryRunExaminer::Cursor *>> by_file;
    for (const auto &[key, c] : cursors)
        if (!key.data_file.empty()) by_file[key.data_file].push_back(&c);
    for (auto &[file, list] : by_file) {
        std::stable_sort(list.begin(), list.end(), [](const auto *x, const auto *y) { return x->first < y->first; });
        const DryRunExaminer::Cursor *furthest = nullptr;
        for (const DryRunExaminer::Cursor *c : list) {
            // The second test leaves out a late cursor that covers no row. Cursors on rows 1-10
            // and 6-10 overlap from row 6; rows 1-5 and 6-10 only touch and give nothing.
            if (furthest != nullptr && end(*furthest) >= c->first && end(*c) >= c->first) {
                const DryRunExaminer::Cursor &early = *furthest;
                const DryRunExaminer::Cursor &late = *c;
                const long long shared = late.first;
                Finding finding =
                    make(Severity::short_data, "overlap", early.parameter, file, std::nullopt,
                         early.parameter + " (from row " + std::to_string(early.first) + ") and " + late.parameter +
                             " (from row " + std::to_string(late.first) + ") share rows of one data file from row " +
                             std::to_string(shared) + ": two vusers would get the same rows");
                finding.other_parameter = late.parameter;
                if (const ParamFacts *p = named(late.parameter))
                    finding.setting = param_setting(facts, *p, "FirstRow", std::to_string(p->first_row));
                finding.row = shared;
                findings.push_back(std::move(finding));
            }
            // Keeping the furthest instead of the previous one matters when ranges are nested:
            // with 1-100, 10-20 and 50-60, the third meets the first but not the second.
            if (furthest == nullptr || end(*c) > end(*furthest)) furthest = c;
        }
    }
    return std::move(dry_);
}

// Finds the parameter whose rows, divided among the takers, give the least, or nothing if none
// qualifies. vusers must not be 0, since it is the divisor for a parameter without a fixed
// allocation.
std::optional<IterationLimit> iteration_limit(const ScriptFacts &facts, const Plan &plan, int vusers,
                                              const ScriptService &service) {
    (void)plan;
    std::optional<IterationLimit> best;
    for (const ParamFacts &p : facts.params) {
        if (!p.delivered || !p.unique()) continue;
        std::optional<std::string> mode = service.setting(facts.parameter.path, p.section, "GenerateNewVal");
        // A parameter that keeps its value takes no new row with each iteration, so it sets no
        // limit. The comparison is exact, and a missing setting counts as a new value each time.
        if (mode && *mode == "Once") continue;
        IterationLimit l;
        l.parameter = p.name;
        l.row_count = p.row_count;
        l.by_fixed_allocation = p.fixed_allocation >= 1;
        l.divisor = l.by_fixed_allocation ? p.fixed_allocation : vusers;
        // Whole rows only: 100 rows among 30 vusers give 3, and the 10 left over are not counted.
        // A fixed allocation of 1 or more takes the place of the number of vusers.
        l.share = p.row_count / l.divisor;
        // Recorded only above 1, together with the line it came from; otherwise both fields keep
        // their defaults.
        if (std::optional<std::string> k = service.setting(facts.parameter.path, p.section, "RowsInInstance");
            k && rowpipe::planner::read_number(k->c_str()) > 1) {
            l.rows_per_iteration = rowpipe::planner::read_number(k->c_str());
            l.rows_in_instance = SettingRef{facts.parameter.path, p.section, "RowsInInstance", *k};
        }
        // On a tie the earlier parameter stays.
        if (!best || l.share < best->share) best = l;
    }
    return best;
}

// A reference without a file is a command-line option, as plan_findings makes for --iterations;
// its file and section become null, while key and value are still given.
Json to_json(const SettingRef &ref) {
    return {{"file", ref.file.empty() ? Json(nullptr) : Json(ref.file)},
            {"section", ref.file.empty() ? Json(nullptr) : Json(ref.section)},
            {"key", ref.key},
            {"value", ref.value}};
}

// Every key is written in every finding, with null for what does not apply, so a reader need not
// test whether a key is there.
Json to_json(const Finding &f) {
    auto text_or_null = [](const std::string &s) { return s.empty() ? Json(nullptr) : Json(s); };
    return {{"severity", f.severity == Severity::short_data ? "short" : "warning"},
            {"kind", f.kind},
            {"parameter", text_or_null(f.parameter)},
            {"other_parameter", text_or_null(f.other_parameter)},
            {"file", text_or_null(f.file)},
            {"setting", f.setting ? to_json(*f.setting) : Json(nullptr)},
            {"vuser", f.vuser ? Json(*f.vuser) : Json(nullptr)},
            {"row", f.row ? Json(*f.row) : Json(nullptr)},
            {"message", f.message}};
}

// The same finding as one line of text, for example "short overlap: City: ... (file cities.dat;
// setting ...)". The brackets are left out when there is neither file nor setting. Vuser, row and
// the other parameter are not added, because the messages already name them.
std::string describe(const Finding &f) {
    std::string text = std::string(f.severity == Severity::short_data ? "short" : "warning") + " " + f.kind + ": ";
    if (!f.parameter.empty()) text += f.parameter + ": ";
    text += f.message;
    std::string where;
    if (!f.file.empty()) where = "file " + f.file;
    if (f.setting) where += (where.empty() ? "" : "; ") + std::string("setting ") + describe(*f.setting);
    if (!where.empty()) text += " (" + where + ")";
    return text;
}

}  // namespace rowpipe_examine
