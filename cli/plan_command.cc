// rowpipe plan: how every unique parameter of a script is planned, and
// which setting each number came from.
#include <iostream>

#include "commands.h"
#include "environment.h"
#include "findings.h"
#include "planning.h"
#include "report.h"
#include "result_codes.h"

namespace rowpipe_cli {
namespace {

// The iterations case breaks to the return after the switch, so that return also covers a value
// outside the enumeration. With no default label, a compiler can warn when a new Mode lacks a
// case.
const char *mode_name(RunPlan::Mode mode) {
    switch (mode) {
        case RunPlan::Mode::gos:
            return "gos";
        case RunPlan::Mode::vuser_count:
            return "vuser_count";
        case RunPlan::Mode::iterations:
            break;
    }
    return "iterations";
}

// Gathers what both output forms need for one parameter. The pointers own nothing: param points
// into the dry run's facts and plan into the RunPlan's params, so both must outlive the rows and
// stay unchanged meanwhile, as they do in plan_command.
struct Row {
    const ParamFacts *param = nullptr;
    const ParamPlan *plan = nullptr;
    std::optional<long long> library_block;  // what the library's first request gave
    std::optional<SettingRef> rows_from;     // RowCount, or nothing when counted
    std::optional<SettingRef> first_from;    // FirstRow, or nothing for the default
};

// Looks the key up for the parameter's section and returns it with the file and section where the
// line stands, so a report can name the number's origin. Empty when no line gives the key.
std::optional<SettingRef> given(const ScriptFacts &facts, const ParamFacts &p, const char *key) {
    const SettingLine *line = facts.parameter_setting(p.section, key);
    if (line == nullptr) return std::nullopt;
    return SettingRef{facts.parameter.path, line->section, line->key, line->value};
}

// Row numbers are inclusive, hence the minus 1: first row 2 with 10 rows ends at 11. A negative
// row_count means the count is unknown and gives nothing; a count of 0 gives the row before
// first_row.
std::optional<long long> last_row(const ParamFacts &p) {
    if (p.row_count < 0) return std::nullopt;
    return static_cast<long long>(p.first_row) + p.row_count - 1;
}

Json row_json(const Row &r) {
    const ParamFacts &p = *r.param;
    Json from = Json::array();
    for (const SettingRef &s : r.plan->from) from.push_back(to_json(s));
    auto opt = [](const std::optional<long long> &v) { return v ? Json(*v) : Json(nullptr); };
    // The block that the library handed out wins over the one worked out from the settings;
    // block_planned below keeps the latter, so a reader of the JSON can compare them.
    std::optional<long long> block = r.library_block ? r.library_block : r.plan->block;
    std::optional<long long> fit;
    // Integer division counts whole blocks: 100 rows in blocks of 30 fit 3 vusers, and the last 10
    // rows are not counted. The test for a block above 0 also keeps out a zero divisor.
    if (block && *block > 0 && p.row_count >= 0) fit = p.row_count / *block;
    return {{"parameter", p.name},
            {"source", p.from_file() ? "file" : "auto"},
            {"data_file", p.data_file.empty() ? Json(nullptr) : Json(p.data_file)},
            {"rows", p.row_count >= 0 ? Json(p.row_count) : Json(nullptr)},
            {"rows_from", r.rows_from ? to_json(*r.rows_from) : Json("counted")},
            {"file_rows", p.file_rows >= 0 ? Json(p.file_rows) : Json(nullptr)},
            {"first_row", p.first_row},
            {"first_row_from", r.first_from ? to_json(*r.first_from) : Json("default")},
            {"last_row", opt(last_row(p))},
            {"block", opt(block)},
            {"block_planned", opt(r.plan->block)},
            {"block_from", from},
            {"block_how", r.plan->how.empty() ? Json(nullptr) : Json(r.plan->how)},
            {"vusers_that_fit", opt(fit)}};
}

// The mode decides which optional is read without a test: vuser_count needs plan.share_among and
// gos needs plan.gos, so the plan passed in must be the one that run was made from.
void print_text(const Plan &plan, const RunPlan &run, const std::vector<Row> &rows) {
    std::cout << "plan for " << count_of(plan.vusers, "vuser") << ", ";
    switch (run.mode) {
        case RunPlan::Mode::vuser_count:
            std::cout << "each data file divided among " << *plan.share_among << " vusers (--share-among)\n";
            break;
        case RunPlan::Mode::gos:
            std::cout << "gos " << *plan.gos << (run.planned ? ", then per iteration" : "") << "\n";
            break;
        case RunPlan::Mode::iterations:
            std::cout << "per iteration: ";
            if (run.iterations)
                std::cout << *run.iterations << " iterations from " << describe(run.iterations_from) << '\n';
            else if (run.no_pace)
                std::cout << "no pace for the duration (" << describe(run.iterations_from) << ")\n";
            else
                std::cout << "no iteration count (" << run.iterations_from.file << " [" << run.iterations_from.section
                          << "] " << run.iterations_from.key << " not found)\n";
            break;
    }
    if (rows.empty()) std::cout << "no unique parameters\n";
    for (const Row &r : rows) {
        const ParamFacts &p = *r.param;
        std::cout << p.name << ":\n";
        if (!p.from_file()) {
            std::cout << "  generated (Source=Auto): no data file\n";
        } else {
            std::cout << "  data file: " << (p.data_file.empty() ? "(none)" : p.data_file) << '\n';
            std::cout << "  rows: ";
            if (p.row_count < 0)
                std::cout << "unknown (the data file was not read)\n";
            else if (r.rows_from)
                std::cout << p.row_count << " (from " << describe(*r.rows_from) << ")\n";
            else
                std::cout << p.row_count << " (counted from row " << p.first_row << " on)\n";
            std::cout << "  usable rows: " << p.first_row << "-";
            if (std::optional<long long> last = last_row(p))
                std::cout << *last;
            else
                std::cout << "?";
            std::cout << " (first row " << (r.first_from ? "from " + describe(*r.first_from) : "1, the default")
                      << ")\n";
        }
        std::optional<long long> block = r.library_block ? r.library_block : r.plan->block;
        std::cout << "  block per vuser: ";
        if (block)
            std::cout << *block;
        else
            std::cout << "none";
        if (!r.plan->how.empty()) std::cout << " = " << r.plan->how;
        // Shows the planned number only where it differs from the one served, for example a block
        // of 20 served while the settings work out to 25.
        if (r.plan->block && block && *r.plan->block != *block)
            std::cout << " (worked out from the settings: " << *r.plan->block << ")";
        // stops_requests is tested first, because a parameter with no planned block would
        // otherwise be reported as getting the initial block although its request fails.
        if (r.plan->stops_requests)
            std::cout << " (no pace for the duration: the request fails here)";
        else if (!r.plan->block)
            std::cout << " (not planned: the script service's initial block)";
        std::cout << '\n';
        for (const SettingRef &s : r.plan->from) std::cout << "    from " << describe(s) << '\n';
        if (block && *block > 0 && p.row_count >= 0 && p.from_file())
            std::cout << "  vusers the rows last for: " << p.row_count / *block << '\n';
    }
}

}  // namespace

int plan_command(const Library &library, const Plan &plan, bool json) {
    DryRunOpening dry;
    if (!open_dry_run(library, plan, dry)) return exit_library_failure;
    Session &session = *dry.session;
    const ScriptFacts &facts = dry.learned->facts;
    // Made from the full plan, so the mode, iterations and planned blocks are for the real vuser
    // count, while the single request below uses a copy with vusers set to 1.
    const RunPlan run = plan_run(facts, plan, *dry.service);

    // One request shows the blocks as the library plans them.
    Plan one = plan;
    one.vusers = 1;
    session.prepare(one);
    // Stays empty if serve delivers no result; the rows then have no library_block and the reports
    // fall back on the planned block.
    std::optional<VuserResult> first;
    session.serve(one, [&](VuserResult &&r) { first = std::move(r); });

    std::vector<Row> rows;
    for (const ParamPlan &pp : run.params) {
        Row r;
        r.param = &facts.params[pp.index];
        r.plan = &pp;
        r.rows_from = r.param->row_count_given ? given(facts, *r.param, "RowCount") : std::nullopt;
        r.first_from = given(facts, *r.param, "FirstRow");
        // Both ends of a rows fragment are inclusive: rows 1 to 25 make a block of 25. Fragments
        // are matched by parameter name, and a parameter without one keeps library_block empty.
        if (first)
            for (const Fragment &f : first->fragments)
                if (f.kind == Fragment::Kind::rows && f.name == r.param->name) r.library_block = f.last - f.first + 1;
        rows.push_back(r);
    }
    if (json) {
        Json list = Json::array();
        for (const Row &r : rows) list.push_back(row_json(r));
        Json report = {{"vusers", plan.vusers},
                       {"mode", mode_name(run.mode)},
                       {"iterations", run.iterations ? Json(*run.iterations) : Json(nullptr)},
                       {"iterations_from", to_json(run.iterations_from)},
                       {"planned", run.planned},
                       {"parameters", list}};
        std::cout << to_text(report, 2) << '\n';
    } else {
        print_text(plan, run, rows);
    }
    return exit_ok;
}

}  // namespace rowpipe_cli
