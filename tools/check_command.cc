// rowpipe check: does the script's unique data last for a run?
//
// The run is served twice, planned the same way: once without the row limit,
// which shows the blocks every vuser is planned to take, and once with it,
// which shows what the data files can give. Where the two differ, a block
// was clipped or refused: the data runs short.
#include <iostream>

#include "commands.h"
#include "module.h"
#include "report.h"
#include "result_codes.h"
#include "shortage.h"

namespace rowpipe_cli {
namespace {

struct Failure {
    int vuser = 0;
    int code = 0;
    std::string message;
};

// Serves plan in a session of its own. Returns the vusers' results, or
// nothing with error set when the library did not open.
std::optional<std::vector<VuserResult>> serve_all(const Library &library, const Plan &plan, std::string &error) {
    std::string note;
    Session session(library, error, note, plan.limit_to_rows);
    if (!session.is_open()) return std::nullopt;
    // A fresh session plans per iteration: the switch made by the query of
    // the check itself is gone, and comes back only when the plan asks.
    session.prepare(plan);
    std::vector<VuserResult> results;
    results.reserve(static_cast<std::size_t>(plan.vusers));
    session.serve(plan, [&](VuserResult &&r) { results.push_back(std::move(r)); });
    return results;
}

struct Facts {
    bool unique = false;
    std::optional<IterationAnswer> answer;
    std::optional<Failure> failure;
    ShortageFinder finder;
};

Json shortage_json(const Shortage &s) {
    return {{"parameter", s.parameter},
            {"first_vuser", s.first_vuser},
            {"how", s.how == Shortage::How::clipped ? "clipped" : "refused"},
            {"wanted", to_json(s.wanted)},
            {"got", s.got ? to_json(*s.got) : Json(nullptr)}};
}

void print_json(const Plan &plan, const Facts &f) {
    Json shortages = Json::array();
    for (const Shortage &s : f.finder.shortages()) shortages.push_back(shortage_json(s));
    Json hidden = Json::array();
    for (const Hidden &h : f.finder.hidden())
        hidden.push_back({{"parameter", h.parameter}, {"from_vuser", h.from_vuser}});
    Json failure = nullptr;
    if (f.failure)
        failure = {{"vuser", f.failure->vuser},
                   {"code", f.failure->code},
                   {"result", code_name(f.failure->code)},
                   {"message", f.failure->message}};
    std::optional<int> first = f.finder.first_vuser();
    Json report = {{"vusers", plan.vusers},
                   {"unique", f.unique},
                   {"iteration_query", f.answer ? to_json(*f.answer) : Json(nullptr)},
                   {"lasts", !f.failure && f.finder.lasts()},
                   {"first_vuser_affected", first ? Json(*first) : Json(nullptr)},
                   {"short", shortages},
                   {"hidden", hidden},
                   {"failure", failure}};
    std::cout << to_text(report, 2) << '\n';
}

void print_text(const Plan &plan, const Facts &f, const Library &library) {
    std::cout << "unique parameters: " << (f.unique ? "yes" : "no") << '\n';
    if (f.answer)
        std::cout << "unique iteration number for " << count_of(plan.vusers, "vuser") << ": "
                  << describe(*f.answer, library) << '\n';
    std::cout << "dry run of " << count_of(plan.vusers, "vuser") << ": ";
    if (f.failure) {
        std::cout << "failed at vuser " << f.failure->vuser << ": " << code_name(f.failure->code) << ": "
                  << f.failure->message << '\n';
        return;
    }
    if (f.finder.lasts()) {
        std::cout << "data lasts\n";
        return;
    }
    std::cout << "data runs short\n";
    for (const Shortage &s : f.finder.shortages()) {
        std::cout << "  " << s.parameter << ": ";
        if (s.how == Shortage::How::clipped)
            std::cout << "clipped at vuser " << s.first_vuser << " (got " << s.got->first << "-" << s.got->last
                      << " of " << s.wanted.first << "-" << s.wanted.last << ")\n";
        else
            std::cout << "refused at vuser " << s.first_vuser << " (wanted " << s.wanted.first << "-" << s.wanted.last
                      << ")\n";
    }
    for (const Hidden &h : f.finder.hidden())
        std::cout << "  " << h.parameter << ": not seen from vuser " << h.from_vuser
                  << " (dropped with a later parameter's refusal)\n";
    std::cout << "first vuser affected: " << *f.finder.first_vuser() << '\n';
}

}  // namespace

int check_command(const Library &library, const Plan &plan, bool json) {
    // A dry run never touches shared cursors: they belong to the real run.
    unset_environment_variable("ROWPIPE_CURSOR_STORE");
    Facts facts;
    std::string error;
    {
        std::string note;
        Session session(library, error, note, plan.limit_to_rows);
        if (!session.is_open()) {
            print_error(error);
            return exit_library_failure;
        }
        if (!note.empty()) print_error(note);
        facts.unique = library.api().is_unique_param(plan.script.c_str(), plan.config.c_str()) == 1;
        facts.answer = session.ask_iterations(plan.script, plan.config, plan.vusers, plan.duration);
    }

    Plan planned = plan;
    planned.limit_to_rows = false;
    Plan limited = plan;
    limited.limit_to_rows = true;
    auto wanted = serve_all(library, planned, error);
    auto got = wanted ? serve_all(library, limited, error) : std::nullopt;
    if (!wanted || !got) {
        print_error(error);
        return exit_library_failure;
    }
    for (std::size_t i = 0; i < wanted->size() && !facts.failure; ++i) {
        const VuserResult &w = (*wanted)[i];
        const VuserResult &g = (*got)[i];
        if (!request_served(w.code)) {
            facts.failure = Failure{w.vuser, w.code, w.message};
        } else if (!facts.finder.add(w.vuser, w.fragments, g.code, g.fragments)) {
            facts.failure = Failure{g.vuser, g.code, g.message.empty() ? "ranges do not match the plan" : g.message};
        }
    }
    if (json)
        print_json(plan, facts);
    else
        print_text(plan, facts, library);
    if (facts.failure) return exit_library_failure;
    return facts.finder.lasts() ? exit_ok : exit_data_short;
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
