/*
 * Answers HTTP requests from a loaded row library and turns its result codes into JSON replies.
 * open() comes first: it starts the library, has it read the registered scripts, notes their
 * unique parameters and sizes the one output buffer. handle() then picks an endpoint by path; the
 * endpoint checks its input, and those that call the library take library_lock_, test open_, copy
 * out what they need and build the reply once the lock is gone. close() clears open_ under that
 * same lock, so later library requests get a 503. The dry run of /v1/check goes to a child process
 * instead, under a lock of its own. observe() passes the status and short result name of a reply
 * to the metrics.
 */
#include "service.h"

#include <algorithm>
#include <climits>
#include <map>

#include "auth.h"
#include "child_program.h"
#include "fragments.h"
#include "report.h"
#include "request_body.h"
#include "result_codes.h"
#include "script_service.h"
#include "session.h"

namespace rowpipe_serve {
namespace {

using rowpipe_examine::code_name;
using rowpipe_examine::Fragment;

// The result does not go into the body by itself: it travels beside it as a short name, which
// observe() later hands to the metrics.
HttpReply json_reply(int status, const Json &body, std::string result) {
    return {status, rowpipe_examine::to_text(body) + "\n", "application/json", std::move(result)};
}

// The error word is used twice, as the body's "error" field and as the result counted in the
// metrics, so text that varies by request belongs in message.
HttpReply fault(int status, const std::string &error, const std::string &message) {
    return json_reply(status, Json{{"error", error}, {"message", message}}, error);
}

HttpReply refused(const Refusal &why) { return fault(400, why.error, why.message); }

HttpReply unknown_script(const std::string &name) {
    return fault(404, "unknown_script", "no script is registered as \"" + name + "\"");
}

// For a field that was absent. The field readers return an empty optional both for an absent and
// for a malformed field; only the malformed one fills why.error, and that one is answered by
// refused() instead.
HttpReply missing(const char *name) { return fault(400, "bad_field", std::string("\"") + name + "\" is required"); }

}  // namespace

// The store flag matters for one code only: IS_PIPE_NO_MEMORY gives 503 when a cursor store is
// configured and 500 when none is. A code not listed here falls to 500.
int status_of(int code, bool store) {
    switch (code) {
        case IS_PIPE_OK:
        case IS_PIPE_SERVICE_WARNING_1:
        case IS_PIPE_SERVICE_WARNING_2:
            return 200;
        case IS_PIPE_OUT_OF_ROWS:
            return 409;
        case IS_PIPE_NO_MEMORY:
            return store ? 503 : 500;
        default:
            return 500;
    }
}

// Keeps a reference to the library, which must therefore outlive the service: the destructor may
// still call into it. The parameter lists start empty and are filled by open().
Service::Service(const rowpipe_examine::Library &library, std::vector<ScriptSpec> scripts, ServiceOptions options)
    : library_(library), options_(std::move(options)) {
    for (ScriptSpec &spec : scripts) scripts_.push_back({std::move(spec), {}});
}

// Does nothing more when close() was already called or open() never got as far as starting the
// library.
Service::~Service() { close(); }

// Takes no lock, so it has to finish before another thread calls handle(). It appends to the
// parameter lists, so it is meant to run once per service. The two lookups come before init(), so
// a failure in either leaves nothing to close.
bool Service::open(std::string &error, std::string &note) {
    std::string why;
    std::optional<rowpipe_examine::ScriptService> service = rowpipe_examine::ScriptService::find(library_, why);
    if (!service) {
        error = why;
        return false;
    }
    values_ = RecordValues::find(library_, why);
    if (!values_) {
        error = why;
        return false;
    }
    int code = library_.api().init(0, options_.limit_to_rows ? IS_PIPE_FLAG_LIMIT_TO_ROWS : 0);
    // Only these three codes mean that the library did not open. open_ stays false for them, so
    // close() leaves the library alone, also when it was already open before this call. Any other
    // code but IS_PIPE_OK becomes the note.
    if (code == IS_PIPE_ALREADY_OPEN || code == IS_PIPE_SERVICE_FAILED || code == IS_PIPE_OPEN_FAILED) {
        error = rowpipe_examine::open_failure(library_, code);
        return false;
    }
    // Set before the scripts are read, so that a script failure below still lets close() shut the
    // library down.
    open_ = true;
    if (code != IS_PIPE_OK)
        note = "the message catalog did not load (" + code_name(code) + "); built-in texts are used";

    // Starts at 1 so that the buffer has room for one section even when no script is registered.
    std::size_t sections = 1;
    for (Script &script : scripts_) {
        const ScriptSpec &spec = script.spec;
        std::optional<rowpipe_examine::ScriptFacts> facts = service->describe(spec.script, spec.config, why);
        if (!facts) {
            error = "cannot read the script " + spec.name + " (" + spec.script + "): " + why;
            return false;
        }
        // The library reads the script's files now, once, and keeps them.
        library_.api().is_unique_param(spec.script.c_str(), spec.config.c_str());
        // Described again: a parameter file rewritten between the two reads
        // may have given the library more sections than the first reading
        // saw, and the output room must hold whichever it kept.
        std::optional<rowpipe_examine::ScriptFacts> after = service->describe(spec.script, spec.config, why);
        if (!after) {
            error = "cannot read the script " + spec.name + " (" + spec.script + "): " + why;
            return false;
        }
        // The largest count over all scripts and both readings wins: with 3 sections at first, 5
        // after and 4 in another script, the buffer is sized for 5.
        sections = std::max({sections, facts->sections(), after->sections()});
        for (const rowpipe_examine::ParamFacts &p : facts->params) {
            if (!p.unique()) continue;
            // An empty data file marks a parameter whose values cannot be read back from records;
            // take() passes over it when values are asked for.
            script.parameters.push_back({p.name, p.from_file() ? p.data_file : std::string(), p.delimiter, p.header});
            if (p.from_file()) metrics_.add_parameter(spec.name, p.name, p.first_row, p.row_count);
        }
    }
    // Sized once here and never grown. take() reuses it for every script, which works because it
    // touches the buffer only under library_lock_.
    output_.assign(IS_PIPE_OUTPUT_SIZE(sections), '\0');
    return true;
}

// Waits for a library call under way, since that call holds the lock. Handlers that get the lock
// afterwards see open_ false and do not reach the closed library.
void Service::close() {
    std::lock_guard lock(library_lock_);
    if (!open_) return;
    library_.api().close();
    open_ = false;
}

// The first script of that name wins. The pointer stays valid without a lock because scripts_
// gains or loses no element after the constructor.
const Service::Script *Service::find(const std::string &name) const {
    for (const Script &s : scripts_)
        if (s.spec.name == name) return &s;
    return nullptr;
}

// Gives nullptr for a name that open() did not record as a unique parameter of this script.
const Service::Parameter *Service::parameter(const Script &script, const std::string &name) {
    for (const Parameter &p : script.parameters)
        if (p.name == name) return &p;
    return nullptr;
}

HttpReply Service::library_failure(int code, const std::string &message) const {
    return json_reply(status_of(code, options_.store),
                      Json{{"code", code}, {"result", code_name(code)}, {"message", message}}, code_name(code));
}

// The order of the tests decides the answer. /healthz comes before the token test, so a probe
// needs no token; everything else comes after it, so an unknown path without a valid token gets
// 401 and not 404.
HttpReply Service::handle(const HttpRequest &request) {
    const std::string &path = request.path;
    if (path == "/healthz") {
        if (request.method != "GET") return fault(405, "method_not_allowed", "/healthz takes GET");
        return health();
    }
    // Without a configured token this test is skipped and the endpoints are open to every caller.
    if (options_.token && !authorized(request.authorization, *options_.token))
        return fault(401, "unauthorized", "a valid bearer token is required (Authorization: Bearer TOKEN)");

    struct Route {
        const char *path;
        const char *method;
        HttpReply (Service::*answer)(const HttpRequest &);
    };
    // A new endpoint that takes the request needs a row here and also its path in kEndpoints of
    // observe(), or it is counted as "other".
    static const Route kRoutes[] = {
        {"/v1/take", "POST", &Service::take},    {"/v1/iterations", "GET", &Service::iterations},
        {"/v1/unique", "GET", &Service::unique}, {"/v1/reset", "POST", &Service::reset},
        {"/v1/check", "GET", &Service::check},
    };
    for (const Route &route : kRoutes) {
        if (path != route.path) continue;
        // The path has matched by now, so a wrong method is a 405: GET /v1/take is told to use
        // POST, not that the path is unknown.
        if (request.method != route.method) return fault(405, "method_not_allowed", path + " takes " + route.method);
        return (this->*route.answer)(request);
    }
    // Kept out of the table because it answers in plain text, not JSON, and calls no member
    // function of this class.
    if (path == "/metrics") {
        if (request.method != "GET") return fault(405, "method_not_allowed", "/metrics takes GET");
        return {200, metrics_.render(), "text/plain; version=0.0.4; charset=utf-8", "ok"};
    }
    return fault(404, "not_found", "no endpoint " + path);
}

void Service::observe(const HttpRequest &request, const HttpReply &reply, std::chrono::nanoseconds took) {
    static const char *const kEndpoints[] = {"/v1/take",  "/v1/iterations", "/v1/unique", "/v1/reset",
                                             "/v1/check", "/healthz",       "/metrics"};
    // Unknown paths are counted under one name, so that a scan cannot grow
    // the metrics without bound.
    std::string endpoint = "other";
    for (const char *known : kEndpoints)
        if (request.path == known) endpoint = known;
    metrics_.request(endpoint, reply.status, reply.result, took);
    if (reply.status == 503) metrics_.store_error();
}

// Takes no lock and calls no library function, so it answers even while another request holds the
// library.
HttpReply Service::health() const {
    return json_reply(200, Json{{"status", "ok"}, {"scripts", scripts_.size()}}, "ok");
}

// Takes rows for one client. All input is checked before the lock, because a library call moves
// the cursors and a request refused after it would waste rows.
HttpReply Service::take(const HttpRequest &request) {
    Refusal why;
    std::optional<Json> body = read_object(request.body, {"script", "scope", "duration", "values"}, false, why);
    if (!body) return refused(why);
    std::optional<std::string> name = text_field(*body, "script", why);
    if (!name) return why.error.empty() ? missing("script") : refused(why);
    // For the optional fields an empty result with an empty why.error means "not given" and is
    // accepted; only a filled why.error refuses the request.
    std::optional<std::string> scope = text_field(*body, "scope", why);
    if (!scope && !why.error.empty()) return refused(why);
    std::optional<int> duration = count_field(*body, "duration", why);
    if (!duration && !why.error.empty()) return refused(why);
    std::optional<bool> values = bool_field(*body, "values", why);
    if (!values && !why.error.empty()) return refused(why);
    const Script *script = find(*name);
    if (script == nullptr) return unknown_script(*name);

    // An absent scope goes to the library as empty text and not as a null pointer, which the index
    // request refuses. The reference keeps the temporary string alive to the end of the function.
    const std::string &scope_text = scope ? *scope : std::string();
    int code = 0;
    std::string output, message, values_error;
    std::vector<rowpipe_examine::Fragment> fragments;
    std::map<std::string, Json> row_values;
    {
        std::lock_guard lock(library_lock_);
        // Tested under the lock, since close() may have run while this request waited for it.
        if (!open_) return fault(503, "stopping", "the service is stopping");
        // The buffer still holds the previous request's text. Clearing it keeps those rows from
        // being parsed as this client's if the call returns before writing any.
        output_[0] = '\0';
        const rowpipe_examine::Exports &api = library_.api();
        code = duration ? api.get_indexes_with_time(scope_text.c_str(), script->spec.script.c_str(),
                                                    script->spec.config.c_str(), output_.data(), *duration)
                        : api.get_indexes(scope_text.c_str(), script->spec.script.c_str(), script->spec.config.c_str(),
                                          output_.data());
        // Ends the text within the buffer whatever the library wrote, so the copy on the next line
        // cannot run past it. The copy is needed because the next request reuses the buffer.
        output_.back() = '\0';
        output = output_.data();
        // Taken at once: the text of an exhausted parameter names this request's.
        if (code != IS_PIPE_OK) message = library_.error_text(code);
        fragments = rowpipe_examine::parse_fragments(output);
        // The record reader is the script service's, so it is called under
        // the same lock as the library.
        if (values.value_or(false) && rowpipe_examine::request_served(code)) {
            for (const Fragment &f : fragments) {
                if (f.kind != Fragment::Kind::rows) continue;
                const Parameter *p = parameter(*script, f.name);
                if (p == nullptr || p->data_file.empty()) continue;
                std::optional<Json> read =
                    values_->read(p->data_file, p->delimiter, p->header, f.first, f.last, values_error);
                // The first unreadable file ends the reading. values_error then turns the reply
                // into a 500 below, though values read so far are still included.
                if (!read) break;
                row_values[f.name] = std::move(*read);
            }
        }
    }
    // Nothing is counted as handed out on this path; a served request with a warning goes on.
    if (!rowpipe_examine::request_served(code)) return library_failure(code, message);

    Json rows = Json::object();
    Json automatic = Json::array();
    for (const Fragment &f : fragments) {
        if (f.kind == Fragment::Kind::rows) {
            // A fragment named user with first 11 and last 20 becomes "user": {"first": 11,
            // "last": 20}, with "values" added when its records were read.
            rows[f.name] = {{"first", f.first}, {"last", f.last}};
            if (auto v = row_values.find(f.name); v != row_values.end()) rows[f.name]["values"] = std::move(v->second);
            // Counted even when the values could not be read, since the library has already given
            // these rows away.
            metrics_.rows_handed_out(*name, f.name, f.first, f.last);
        } else if (f.kind == Fragment::Kind::automatic) {
            automatic.push_back(f.text);
        }
    }
    Json reply = {{"code", code}, {"result", code_name(code)}, {"rows", rows}};
    if (!automatic.empty()) reply["auto"] = automatic;
    reply["output"] = output;
    if (code != IS_PIPE_OK) reply["message"] = message;
    if (!values_error.empty()) {
        // The rows are this client's all the same: they come with the error,
        // so that none is lost.
        Json failed = {{"error", "values_unreadable"}};
        for (auto &[key, value] : reply.items()) failed[key] = value;
        // Replaces the message copied by the loop. With a warning as well, both texts are kept,
        // the reading error first, joined by "; ".
        failed["message"] = code == IS_PIPE_OK ? values_error : values_error + "; " + message;
        return json_reply(500, failed, "values_unreadable");
    }
    return json_reply(200, reply, code_name(code));
}

// Asks how many iterations the unique rows allow for the given vusers; unlike take(), it returns
// counts and no row ranges.
HttpReply Service::iterations(const HttpRequest &request) {
    Refusal why;
    if (!known_query(request.query, {"script", "vusers", "duration"}, why)) return refused(why);
    auto name = request.query.find("script");
    if (name == request.query.end()) return missing("script");
    std::optional<int> vusers = query_count(request.query, "vusers", why);
    if (!vusers) return why.error.empty() ? missing("vusers") : refused(why);
    std::optional<int> duration = query_count(request.query, "duration", why);
    if (!duration && !why.error.empty()) return refused(why);
    const Script *script = find(name->second);
    if (script == nullptr) return unknown_script(name->second);

    int code = 0, iterations = 0;
    int rows = INT_MIN;  // tells whether the query wrote the row count
    char parameter[IS_PIPE_PARAM_NAME_SIZE] = {};
    std::string message;
    {
        std::lock_guard lock(library_lock_);
        if (!open_) return fault(503, "stopping", "the service is stopping");
        // A duration that was not given is passed as -1, the value the library uses for none.
        code = library_.api().get_unique_param_iteration_num(script->spec.script.c_str(), script->spec.config.c_str(),
                                                             *vusers, duration.value_or(-1), &iterations, parameter,
                                                             &rows);
        if (code != IS_PIPE_OK) message = library_.error_text(code);
    }
    // Makes sure that the name ends inside the array before it is read as text.
    parameter[sizeof parameter - 1] = '\0';
    if (!rowpipe_examine::request_served(code)) return library_failure(code, message);
    // A row count the library left unwritten is still INT_MIN and is sent as null, so a client can
    // tell it from a real 0.
    Json reply = {{"code", code},
                  {"result", code_name(code)},
                  {"iterations", iterations},
                  {"parameter", parameter},
                  {"row_count", rows == INT_MIN ? Json(nullptr) : Json(rows)}};
    if (code != IS_PIPE_OK) reply["message"] = message;
    return json_reply(200, reply, code_name(code));
}

HttpReply Service::unique(const HttpRequest &request) {
    Refusal why;
    if (!known_query(request.query, {"script"}, why)) return refused(why);
    auto name = request.query.find("script");
    if (name == request.query.end()) return missing("script");
    const Script *script = find(name->second);
    if (script == nullptr) return unknown_script(name->second);
    int answer = 0;
    {
        std::lock_guard lock(library_lock_);
        if (!open_) return fault(503, "stopping", "the service is stopping");
        answer = library_.api().is_unique_param(script->spec.script.c_str(), script->spec.config.c_str());
    }
    // Only an answer of exactly 1 is reported as true; any other value reads as false.
    return json_reply(200, Json{{"script", name->second}, {"unique", answer == 1}}, "ok");
}

HttpReply Service::reset(const HttpRequest &request) {
    Refusal why;
    std::optional<Json> body = read_object(request.body, {"planning"}, true, why);
    if (!body) return refused(why);
    std::optional<bool> planning = bool_field(*body, "planning", why);
    if (!planning && !why.error.empty()) return refused(why);
    int code = 0, planning_code = IS_PIPE_OK;
    std::string message;
    {
        std::lock_guard lock(library_lock_);
        if (!open_) return fault(503, "stopping", "the service is stopping");
        code = library_.api().reset(0);
        // Runs even when the first reset failed. The first failure is the one reported: the
        // planning code is used only if the cursor reset returned IS_PIPE_OK, and it stays
        // IS_PIPE_OK when planning was not asked for.
        if (planning.value_or(false)) planning_code = library_.api().reset_scheduler_type();
        if (code == IS_PIPE_OK) code = planning_code;
        if (code != IS_PIPE_OK) message = library_.error_text(code);
    }
    if (code != IS_PIPE_OK) return library_failure(code, message);
    metrics_.rewind();
    return json_reply(200, Json{{"code", code}, {"result", code_name(code)}}, code_name(code));
}

// Checks a script by running this same program's check command and passing on its JSON report, so
// library_lock_ is not taken and take() goes on meanwhile.
HttpReply Service::check(const HttpRequest &request) {
    Refusal why;
    if (!known_query(request.query, {"script", "vusers", "duration", "strict"}, why)) return refused(why);
    auto name = request.query.find("script");
    if (name == request.query.end()) return missing("script");
    std::optional<int> vusers = query_count(request.query, "vusers", why);
    if (!vusers) return why.error.empty() ? missing("vusers") : refused(why);
    std::optional<int> duration = query_count(request.query, "duration", why);
    if (!duration && !why.error.empty()) return refused(why);
    bool strict = false;
    if (auto s = request.query.find("strict"); s != request.query.end()) {
        // Only these two exact words pass; strict=1 or strict=TRUE gets a 400.
        if (s->second != "true" && s->second != "false")
            return fault(400, "bad_field", "query parameter \"strict\" must be true or false");
        strict = s->second == "true";
    }
    const Script *script = find(name->second);
    if (script == nullptr) return unknown_script(name->second);

    // The dry run takes rows, so it runs in a process of its own, with a
    // library of its own and no shared store: this service's cursors and
    // the store never see it.
    std::vector<std::string> argv = {
        options_.program,       "check", "--json", "--library", library_.path().string(), "--vusers",
        std::to_string(*vusers)};
    if (duration) argv.insert(argv.end(), {"--duration", std::to_string(*duration)});
    if (strict) argv.push_back("--strict");
    // The child opens its own library, so it has to be told of the row limit to give the same
    // answers as this service.
    if (options_.limit_to_rows) argv.push_back("--limit-to-rows");
    argv.insert(argv.end(), {script->spec.script, script->spec.config});
    std::string error;
    std::optional<ChildOutput> child;
    {
        // A check holds the polling thread that answers it; a second one at
        // the same time is refused rather than let it hold another.
        std::unique_lock lock(check_lock_, std::try_to_lock);
        // Does not wait, unlike the library lock. The lock covers only the child's run; its report
        // is read after the release.
        if (!lock.owns_lock()) return fault(429, "check_busy", "another check is running; ask again when it is done");
        child = run_program(argv, options_.check_timeout, error);
    }
    if (!child) return fault(500, "check_failed", error);
    if (child->timed_out) return fault(500, "check_failed", "the check ran longer than its time limit and was stopped");
    // With false as the last argument, bad JSON gives a discarded value instead of an exception,
    // which the next test catches.
    Json report = Json::parse(child->out, nullptr, false);
    if (report.is_discarded() || !report.is_object()) {
        // Takes the first line of the child's error text: "no such file\nusage" gives "no such
        // file". Without a line break find() returns npos and the whole text is taken.
        std::string line = child->err.substr(0, child->err.find('\n'));
        return fault(500, "check_failed", "the check failed: " + (line.empty() ? "no report" : line));
    }
    Json reply = {{"script", name->second}};
    // The report's keys are laid over the reply, so a "script" key in the report would replace the
    // name set above.
    for (auto &[key, value] : report.items()) reply[key] = value;
    return json_reply(200, reply, "ok");
}

}  // namespace rowpipe_serve
