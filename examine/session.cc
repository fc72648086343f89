/*
 * Drives the loaded library through one session, from opening to closing. The constructor opens
 * it, learn reads the script and makes the output room, prepare passes the plan's options on, and
 * serve then makes one request per vuser, handing each result to the callback before the next
 * begins. serve refuses to run without the room that learn makes. open_dry_run bundles the steps
 * up to and including learn.
 */
#include "session.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "environment.h"
#include "report.h"
#include "result_codes.h"

namespace rowpipe_examine {
namespace {

bool opened(int code) {
    // Any other code counts as open, even if it is not IS_PIPE_OK; the constructor turns such a
    // code into a note.
    return code != IS_PIPE_ALREADY_OPEN && code != IS_PIPE_SERVICE_FAILED && code != IS_PIPE_OPEN_FAILED;
}

}  // namespace

std::string open_failure(const Library &library, int code) {
    const std::string text = library.error_text(code);
    const std::string name = code_name(code);
    std::string line = "the library did not open: " + text;
    // Some texts may already contain the code's name; it is added only when missing.
    if (text.find(name) == std::string::npos) line += " (" + name + ")";
    return line;
}

Session::Session(const Library &library, std::string &error, std::string &note, bool limit_to_rows)
    : library_(library) {
    int code = library_.api().init(0, limit_to_rows ? IS_PIPE_FLAG_LIMIT_TO_ROWS : 0);
    if (!opened(code)) {
        error = open_failure(library_, code);
        // Nothing is thrown, so callers must ask is_open. Since open_ is not set here, the
        // destructor leaves the library alone, which matters for IS_PIPE_ALREADY_OPEN: closing
        // would end a session that this object did not open.
        return;
    }
    open_ = true;
    if (code != IS_PIPE_OK)
        note = "the message catalog did not load (" + code_name(code) + "); built-in texts are used";
}

std::optional<Session::Learned> Session::learn(const ScriptService &service, const Plan &plan, std::string &error) {
    std::optional<ScriptFacts> before = service.describe(plan.script, plan.config, error);
    if (!before) return std::nullopt;
    // The library reads the script's files once, here, and keeps what it
    // read; described both before and after, a file rewritten in between
    // still leaves room enough.
    Learned learned;
    learned.unique = library_.api().is_unique_param(plan.script.c_str(), plan.config.c_str()) == 1;
    std::optional<ScriptFacts> after = service.describe(plan.script, plan.config, error);
    if (!after) return std::nullopt;
    // The larger count decides: 3 sections before and 5 after make room for 5.
    fit_output(std::max(before->sections(), after->sections()));
    learned.facts = std::move(*after);
    return learned;
}

void Session::fit_output(std::size_t unique_parameters) {
    // A script without parameters still gets room for one, and the whole buffer is zeroed.
    output_.assign(IS_PIPE_OUTPUT_SIZE(std::max<std::size_t>(unique_parameters, 1)), '\0');
}

Session::~Session() {
    if (open_) library_.api().close();
}

IterationAnswer Session::ask_iterations(const std::string &script, const std::string &config, int vusers,
                                        int duration) {
    IterationAnswer answer;
    answer.vusers = vusers;
    char name[IS_PIPE_PARAM_NAME_SIZE] = {};
    int rows = INT_MIN;  // tells whether the query wrote the row count
    answer.code = library_.api().get_unique_param_iteration_num(script.c_str(), config.c_str(), vusers, duration,
                                                                &answer.iterations, name, &rows);
    // The buffer began as zeros, so a query that writes no name leaves parameter empty; this line
    // ends a name that fills the buffer.
    name[sizeof name - 1] = '\0';
    answer.parameter = name;
    if (rows != INT_MIN) answer.row_count = rows;
    return answer;
}

std::optional<IterationAnswer> Session::prepare(const Plan &plan) {
    const Exports &api = library_.api();
    // Both settings outlive IS_PIPE_close, so a second session in this
    // process must set them again.
    api.set_gos(plan.gos.value_or(-1));
    api.set_user_iterations(plan.iterations.value_or(-1));
    // Nothing here means the query was not asked. A query that fails still returns an answer, with
    // its code.
    if (!plan.share_among) return std::nullopt;
    return ask_iterations(plan.script, plan.config, *plan.share_among, plan.duration);
}

void Session::serve(const Plan &plan, const std::function<void(VuserResult &&)> &on_vuser) {
    const Exports &api = library_.api();
    for (int vuser = 1; vuser <= plan.vusers; ++vuser) {
        VuserResult result;
        result.vuser = vuser;
        // With reset_after 3 and 7 vusers, the rewinds come before vusers 4 and 7. Without the
        // test for vuser > 1 the first would be rewound too, as 0 % 3 is 0. reset_after must not
        // be 0, since it is the divisor.
        if (plan.reset_after && vuser > 1 && (vuser - 1) % *plan.reset_after == 0) {
            api.reset(0);
            result.rewound_before = true;
        }
        // Room is made from the script before the first request, never guessed.
        if (output_.empty()) throw std::logic_error("no output room made for the script");
        // The buffer is shared by all vusers; without this, a request that writes nothing would
        // show the previous vuser's output.
        output_[0] = '\0';
        char *out = output_.data();
        // A duration of -1 means none was given and selects the call without a time.
        result.code = plan.duration == -1
                          ? api.get_indexes(plan.scope.c_str(), plan.script.c_str(), plan.config.c_str(), out)
                          : api.get_indexes_with_time(plan.scope.c_str(), plan.script.c_str(), plan.config.c_str(), out,
                                                      plan.duration);
        output_.back() = '\0';
        result.output = out;
        result.fragments = parse_fragments(result.output);
        // Taken at once: the text for an exhausted parameter names the
        // parameter of this very request.
        if (result.code != IS_PIPE_OK) result.message = library_.error_text(result.code);
        on_vuser(std::move(result));
    }
}

bool open_dry_run(const Library &library, const Plan &plan, DryRunOpening &dry) {
    // Comes before the service is looked up and the session opened. The removal affects the whole
    // process and is not undone here.
    remove_environment_value(CSTORE_VARIABLE);
    std::string error, note;
    dry.service = ScriptService::find(library, error);
    if (!dry.service) {
        print_error(error);
        return false;
    }
    dry.session.emplace(library, error, note, false);
    if (!dry.session->is_open()) {
        print_error(error);
        return false;
    }
    // A note is no failure: it is printed and the run goes on.
    if (!note.empty()) print_error(note);
    dry.learned = dry.session->learn(*dry.service, plan, error);
    if (!dry.learned) {
        // The session is already open at this point and stays in dry after the false return; it
        // closes when dry lets go of it.
        print_error(error);
        return false;
    }
    return true;
}

}  // namespace rowpipe_examine
