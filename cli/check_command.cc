// rowpipe check: will the script's data fail a run, and why?
//
// Everything is learned in one opening of the library, so that each data
// file is counted once: what the script service made of the files (its
// describe call), the library's two queries, and a dry run of the vusers
// without the row limit, which shows the blocks every vuser is planned to
// take. The same blocks are then taken through the row limit's rule: where
// the two differ, the data runs short.
#include <iostream>

#include "commands.h"
#include "environment.h"
#include "findings.h"
#include "planning.h"
#include "progress.h"
#include "report.h"
#include "result_codes.h"

namespace rowpipe_cli {
namespace {

struct Facts {
    std::optional<bool> unique;  // nothing: the script's parameters could not be read
    std::string unknown_why;
    std::optional<IterationAnswer> answer;
    std::optional<IterationLimit> limit;
    DryRun dry;
    std::vector<Finding> findings;
    bool strict = false;

    bool any(Finding::Severity severity) const {
        for (const Finding &f : findings)
            if (f.severity == severity) return true;
        return false;
    }
    bool lasts() const { return !dry.failed_vuser && !any(Finding::Severity::short_data); }
    int status() const {
        if (dry.failed_vuser) return exit_library_failure;
        if (!lasts() || (strict && any(Finding::Severity::warning))) return exit_data_short;
        return exit_ok;
    }
};

Json shortage_json(const Shortage &s) {
    return {{"parameter", s.parameter},
            {"first_vuser", s.first_vuser},
            {"how", s.how == Shortage::How::clipped ? "clipped" : "refused"},
            {"wanted", to_json(s.wanted)},
            {"got", s.got ? to_json(*s.got) : Json(nullptr)}};
}

Json limit_json(const IterationLimit &l) {
    return {{"parameter", l.parameter},
            {"row_count", l.row_count},
            {"divided_by", l.by_fixed_allocation ? "RowsPerVuser" : "vusers"},
            {"divisor", l.divisor},
            {"share", l.share},
            {"rows_per_iteration", l.rows_per_iteration},
            {"rows_in_instance", l.rows_in_instance ? to_json(*l.rows_in_instance) : Json(nullptr)}};
}

void print_json(const Plan &plan, const Facts &f) {
    Json shortages = Json::array();
    for (const Shortage &s : f.dry.finder.shortages()) shortages.push_back(shortage_json(s));
    Json hidden = Json::array();
    for (const Hidden &h : f.dry.finder.hidden())
        hidden.push_back({{"parameter", h.parameter}, {"from_vuser", h.from_vuser}});
    Json findings = Json::array();
    for (const Finding &finding : f.findings) findings.push_back(to_json(finding));
    Json failure = nullptr;
    if (f.dry.failed_vuser)
        failure = {{"vuser", *f.dry.failed_vuser},
                   {"code", f.dry.failed_code},
                   {"result", code_name(f.dry.failed_code)},
                   {"message", f.dry.failed_message}};
    std::optional<int> first = f.dry.finder.first_vuser();
    Json report = {{"vusers", plan.vusers},
                   {"unique", f.unique ? Json(*f.unique) : Json(nullptr)},
                   {"iteration_query", f.answer ? to_json(*f.answer) : Json(nullptr)},
                   {"iteration_limit", f.limit ? limit_json(*f.limit) : Json(nullptr)},
                   {"lasts", f.lasts()},
                   {"first_vuser_affected", first ? Json(*first) : Json(nullptr)},
                   {"short", shortages},
                   {"hidden", hidden},
                   {"findings", findings},
                   {"strict", f.strict},
                   {"exit_status", f.status()},
                   {"failure", failure}};
    std::cout << to_text(report, 2) << '\n';
}

std::string limit_text(const IterationLimit &l) {
    std::string text = "limited by " + l.parameter + ": " + std::to_string(l.row_count) + " rows / " +
                       std::to_string(l.divisor) + (l.by_fixed_allocation ? " (RowsPerVuser)" : " vusers") + " = " +
                       count_of(l.share, "row") + " per vuser, " + count_of(l.rows_per_iteration, "row") +
                       " per iteration";
    if (l.rows_in_instance) text += " (RowsInInstance=" + l.rows_in_instance->value + ")";
    return text;
}

void print_text(const Plan &plan, const Facts &f, const Library &library) {
    std::cout << "unique parameters: ";
    if (f.unique)
        std::cout << (*f.unique ? "yes" : "no") << '\n';
    else
        std::cout << "unknown: " << f.unknown_why << '\n';
    if (f.answer) {
        std::cout << "unique iteration number for " << count_of(plan.vusers, "vuser") << ": "
                  << describe(*f.answer, library) << '\n';
        if (f.limit && f.answer->code == IS_PIPE_OK) std::cout << "  " << limit_text(*f.limit) << '\n';
    }
    std::cout << "dry run of " << count_of(plan.vusers, "vuser") << ": ";
    if (!f.unique) {
        std::cout << "not run: the script's parameters cannot be read\n";
    } else if (f.dry.failed_vuser) {
        std::cout << "failed at vuser " << *f.dry.failed_vuser << ": " << code_name(f.dry.failed_code) << ": "
                  << f.dry.failed_message << '\n';
    } else if (f.dry.finder.lasts()) {
        std::cout << (f.lasts() ? "data lasts\n" : "every block within the data\n");
    } else {
        std::cout << "data runs short\n";
        for (const Shortage &s : f.dry.finder.shortages()) {
            std::cout << "  " << s.parameter << ": ";
            if (s.how == Shortage::How::clipped)
                std::cout << "clipped at vuser " << s.first_vuser << " (got " << s.got->first << "-" << s.got->last
                          << " of " << s.wanted.first << "-" << s.wanted.last << ")\n";
            else
                std::cout << "refused at vuser " << s.first_vuser << " (wanted " << s.wanted.first << "-"
                          << s.wanted.last << ")\n";
        }
        for (const Hidden &h : f.dry.finder.hidden())
            std::cout << "  " << h.parameter << ": not seen from vuser " << h.from_vuser
                      << " (dropped with a later parameter's refusal)\n";
        std::cout << "first vuser affected: " << *f.dry.finder.first_vuser() << '\n';
    }
    if (f.findings.empty()) return;
    std::cout << "findings:\n";
    for (const Finding &finding : f.findings) std::cout << "  " << describe(finding) << '\n';
}

}  // namespace

int check_command(const Library &library, const Plan &plan, bool json, bool strict) {
    DryRunOpening dry;
    if (!open_dry_run(library, plan, dry)) return exit_library_failure;
    const ScriptService &service = *dry.service;
    Session &session = *dry.session;
    const Session::Learned &learned = *dry.learned;

    Facts facts;
    facts.strict = strict;
    const ScriptFacts &script = learned.facts;
    if (!script.script.readable)
        facts.unknown_why =
            "the script file " + script.script.path + " could not be read (" + script.script.reason + ")";
    else if (script.parameter.named && !script.parameter.readable)
        facts.unknown_why =
            "the parameter file " + script.parameter.path + " could not be read (" + script.parameter.reason + ")";
    else
        facts.unique = learned.unique;

    facts.answer = session.ask_iterations(plan.script, plan.config, plan.vusers, plan.duration);
    facts.limit = iteration_limit(script, plan, plan.vusers, service);
    // The query switched the opening to per-vuser-count planning; the dry run
    // is planned as `rowpipe run` plans it, which asks for that only with
    // --share-among.
    library.api().reset_scheduler_type();
    library.api().reset(0);

    const RunPlan run = plan_run(script, plan, service);
    facts.findings = file_findings(script, run, plan);

    DryRunExaminer examiner(script, run, facts.findings);
    session.prepare(plan);
    // Without the script's parameters every request would fail; the findings
    // already say why.
    if (facts.unique) {
        Progress progress("check: dry run", plan.vusers, !json);
        session.serve(plan, [&](VuserResult &&r) {
            progress.update(r.vuser);
            examiner.add(r);
        });
    }
    facts.dry = examiner.finish();

    if (json)
        print_json(plan, facts);
    else
        print_text(plan, facts, library);
    return facts.status();
}

int explain_command(const Library &library, int code, bool json) {
    std::string error, note;
    // Opened so that the message catalog is loaded; the text is the same
    // built-in one when it is not.
    Session session(library, error, note, false);
    std::string text = library.error_text(code);
    if (json)
        std::cout << to_text({{"code", code}, {"result", code_name(code)}, {"message", text}}) << '\n';
    else
        std::cout << code << " " << code_name(code) << ": " << text << '\n';
    return exit_ok;
}

}  // namespace rowpipe_cli
