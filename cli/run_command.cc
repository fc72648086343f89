// rowpipe run: start vusers one after another and show their rows.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <unordered_map>

#include "commands.h"
#include "store_command.h"
#include "environment.h"
#include "progress.h"
#include "report.h"
#include "result_codes.h"

namespace rowpipe_cli {
namespace {

// Totals over the results of one run, fed one result at a time through add. rows keeps the
// parameters in first-seen order for printing and row_index finds a place in it by name, so the
// two must grow together.
struct Tally {
    int vusers = 0;
    int failed = 0;
    int generated = 0;
    std::map<int, int> failures;  // code, count
    std::map<int, int> warnings;
    std::vector<std::pair<std::string, std::int64_t>> rows;  // in order of first appearance
    std::unordered_map<std::string, std::size_t> row_index;  // name to its place in rows
    std::optional<VuserResult> first_out_of_rows;

    void add(const VuserResult &r) {
        ++vusers;
        // A result counts in one map at most: failures when the request was not served, warnings
        // when it was served with a code other than IS_PIPE_OK. The served number in the summary
        // is vusers minus failed, so it includes those with warnings.
        if (!request_served(r.code)) {
            ++failed;
            ++failures[r.code];
        } else if (r.code != IS_PIPE_OK) {
            ++warnings[r.code];
        }
        // Keeps the first such result whole, because the summary prints its vuser number and
        // message after serving has ended.
        if (r.code == IS_PIPE_OUT_OF_ROWS && !first_out_of_rows) first_out_of_rows = r;
        for (const Fragment &f : r.fragments) {
            if (f.kind == Fragment::Kind::automatic) ++generated;
            if (f.kind != Fragment::Kind::rows) continue;
            // try_emplace offers the next free index, rows.size(), before the entry is pushed.
            // With two names stored, a new one gets index 2 and is then pushed to that place; a
            // known name keeps its index and just adds to its total.
            auto [it, added] = row_index.try_emplace(f.name, rows.size());
            if (added) rows.push_back({f.name, 0});
            rows[it->second].second += f.row_total();
        }
    }
};

Json counts_json(const std::map<int, int> &counts) {
    Json object = Json::object();
    for (const auto &[code, count] : counts) object[code_name(code)] = count;
    return object;
}

// Joins the counts in order of code number, not of size. An empty map gives an empty text, so the
// caller tests for that before it adds punctuation around the result.
std::string counts_text(const std::map<int, int> &counts) {
    std::string text;
    for (const auto &[code, count] : counts)
        text += (text.empty() ? "" : ", ") + code_name(code) + " " + std::to_string(count);
    return text;
}

void print_summary_json(const Tally &t, const std::optional<IterationAnswer> &shared) {
    Json rows = Json::object();
    // Names are unique in t.rows: appended without the object's linear lookup.
    auto &entries = rows.get_ref<Json::object_t &>();
    for (const auto &[name, total] : t.rows) entries.emplace_back(name, Json(total));
    Json first = nullptr;
    if (t.first_out_of_rows) first = {{"vuser", t.first_out_of_rows->vuser}, {"message", t.first_out_of_rows->message}};
    Json summary = {{"type", "summary"},
                    {"vusers", t.vusers},
                    {"served", t.vusers - t.failed},
                    {"failed", t.failed},
                    {"failures", counts_json(t.failures)},
                    {"warnings", counts_json(t.warnings)},
                    {"rows", rows},
                    {"generated", t.generated},
                    {"first_out_of_rows", first},
                    {"iteration_query", shared ? to_json(*shared) : Json(nullptr)}};
    std::cout << to_text(summary) << '\n';
}

void print_summary_text(const Tally &t) {
    std::cout << "\nsummary: " << count_of(t.vusers, "vuser") << " started, " << t.failed << " failed";
    if (t.failed > 0) std::cout << " (" << counts_text(t.failures) << ")";
    if (!t.warnings.empty()) std::cout << ", warnings: " << counts_text(t.warnings);
    std::cout << "\nrows handed out:";
    if (t.rows.empty()) std::cout << " none";
    for (std::size_t i = 0; i < t.rows.size(); ++i)
        std::cout << (i == 0 ? " " : ", ") << t.rows[i].first << " " << t.rows[i].second;
    std::cout << "\ngenerated values: " << t.generated << "\nfirst vuser out of rows: ";
    if (t.first_out_of_rows)
        std::cout << t.first_out_of_rows->vuser << " (" << t.first_out_of_rows->message << ")\n";
    else
        std::cout << "none\n";
}

}  // namespace

int run_command(const Library &library, const Plan &plan, bool json) {
    std::string error, note;
    std::optional<ScriptService> service = ScriptService::find(library, error);
    if (!service) {
        print_error(error);
        return exit_library_failure;
    }
    if (std::optional<std::string> store = environment_value(CSTORE_VARIABLE))
        print_error("row cursors are shared through the store " + store_description(library, *store) + " (" +
                    CSTORE_VARIABLE + ")");
    // The session is opened first, then learns the script, then prepares the plan, then serves. A
    // failure in either of the first two steps ends the command before serving starts.
    Session session(library, error, note, plan.limit_to_rows);
    if (!session.is_open()) {
        print_error(error);
        return exit_library_failure;
    }
    if (!note.empty()) print_error(note);
    if (!session.learn(*service, plan, error)) {
        print_error(error);
        return exit_library_failure;
    }

    const std::optional<IterationAnswer> shared = session.prepare(plan);
    if (shared && !json) {
        std::cout << "iteration query for " << count_of(shared->vusers, "vuser") << ": " << describe(*shared, library)
                  << '\n';
        if (switches_planning(*shared)) std::cout << "index requests now divide each data file among the vusers\n";
    }
    Tally tally;
    // Vuser lines on the same terminal would tear the progress line apart.
    Progress progress("run", plan.vusers, !json && !(output_stream_is_terminal()));
    session.serve(plan, [&](VuserResult &&r) {
        tally.add(r);
        // Takes the vuser number as the count done, which holds when vusers are numbered from 1
        // and served in order.
        progress.update(r.vuser);
        // JSON mode writes one object per result as it comes, then the summary object. The plain
        // lines about the iteration query and rewound rows are left out so that they do not mix
        // with the JSON.
        if (json) {
            std::cout << to_text(to_json(r)) << '\n';
            return;
        }
        if (r.rewound_before) std::cout << "-- rows rewound (IS_PIPE_Reset) --\n";
        std::cout << "vuser " << r.vuser << ": " << code_name(r.code) << ": " << describe(r.fragments) << '\n';
        if (!r.message.empty()) std::cout << "  " << r.message << '\n';
    });
    // Erases the progress line before the summary is written, rather than at the end of the scope.
    progress.finish();
    if (json)
        print_summary_json(tally, shared);
    else
        print_summary_text(tally);
    // Warnings leave the exit code at exit_ok; one vuser that was not served is enough for
    // exit_library_failure.
    return tally.failed == 0 ? exit_ok : exit_library_failure;
}

}  // namespace rowpipe_cli
