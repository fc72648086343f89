/*
 * Defines the options of the serve command, checks them, and runs the service from start to stop.
 * The scripts are gathered and the token file is read once in the check and again in
 * serve_command, whose own results are the ones served. serve_command blocks the stop signals,
 * opens the service and starts the HTTP server, whose callbacks refer to the service. The calling
 * thread then sleeps until a stop signal comes, drains the server, destroys it and closes the
 * service, in that order.
 */
#include "serve_command.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "auth.h"
#include "child_program.h"
#include "commands.h"
#include "cursor_store.h"
#include "environment.h"
#include "http_server.h"
#include "report.h"
#include "service.h"
#include "stop_signal.h"

namespace rowpipe_serve {
namespace {

using rowpipe_cli::exit_library_failure;
using rowpipe_cli::exit_ok;
using rowpipe_cli::exit_usage;
using rowpipe_examine::print_error;

// Entries of the scripts file come first, then those of the command line, whose relative paths
// start at the current folder. The two sources share one set of names, so a name given in both is
// an error and neither overrides the other.
std::optional<std::vector<ScriptSpec>> registered_scripts(const ServeArguments &args, std::string &error) {
    std::vector<ScriptSpec> specs;
    if (!args.scripts_file.empty()) {
        std::optional<std::vector<ScriptSpec>> from_file = read_scripts_file(args.scripts_file, error);
        if (!from_file) return std::nullopt;
        specs = std::move(*from_file);
    }
    for (const std::string &text : args.scripts) {
        std::optional<ScriptSpec> spec = parse_script_spec(text, "", error);
        if (!spec) return std::nullopt;
        specs.push_back(std::move(*spec));
    }
    for (std::size_t i = 0; i < specs.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (specs[i].name == specs[j].name) {
                error = "the script name " + specs[i].name + " is registered twice";
                return std::nullopt;
            }
    // Also reached when a scripts file was given but holds only blank lines and comments.
    if (specs.empty()) {
        error = "no script registered: give --script NAME=SCRIPT,CONFIG or --scripts-file FILE";
        return std::nullopt;
    }
    return specs;
}

// Text of a client as the access log shows it: the server has decoded %HH
// escapes, so a path may hold line ends or terminal controls that would
// forge lines; bytes outside printable ASCII are written as \xHH, and the
// text is cut to at most limit bytes of it.
std::string printable(const std::string &text, std::size_t limit) {
    // The limit counts bytes of the input, and each can grow to four characters, so the result has
    // at most four times limit. A backslash is escaped as well, so an escape in the log cannot be
    // confused with the same characters sent by a client: a line end shows as \x0a, a sent
    // backslash as \x5c.
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        // Without the cast, a byte above 0x7f could be negative where char is signed and would
        // print as more than two hex digits.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Room for the backslash, the x, two digits and the ending NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

// CLI11 keeps references to the members of args and writes to them while parsing, so args must
// outlive the parse. An option that is not given leaves its member as it was.
void add_serve_options(CLI::App *serve, ServeArguments &args) {
    serve->add_option("--script", args.scripts,
                      "a script to serve, as NAME=SCRIPT_FILE,CONFIG_FILE; clients name it NAME (repeatable)");
    serve->add_option("--scripts-file", args.scripts_file,
                      "a file of NAME=SCRIPT_FILE,CONFIG_FILE lines (paths relative to the file)");
    serve->add_option("--listen", args.listen,
                      "the address to listen on (default: 127.0.0.1; any other needs --token-file)");
    // The range checks here and below also keep the later conversions to unsigned in serve_command
    // from meeting a negative number.
    serve->add_option("--port", args.port, "the port to listen on; 0 picks a free one (default: 8470)")
        ->check(CLI::Range(0, 65535));
    serve->add_option("--token-file", args.token_file,
                      "a file whose first line is the bearer token that every request but /healthz must carry");
    serve->add_flag("--log", args.log, "one access-log line per request on standard error");
    serve->add_flag("--no-row-limit", args.no_row_limit,
                    "hand out rows past the end of the data (without it, such a take is refused with 409)");
    serve->add_option("--threads", args.threads, "HTTP polling threads (default: 4)")->check(CLI::Range(1, 64));
    serve->add_option("--connections", args.connections, "open connections at most (default: 1024)")
        ->check(CLI::Range(1, 100000));
    serve
        ->add_option("--request-timeout", args.request_timeout,
                     "seconds a client has for each whole request, and idles at most (default: 10)")
        ->check(CLI::Range(1, 3600));
    serve
        ->add_option("--drain-timeout", args.drain_timeout,
                     "seconds to finish the requests under way when stopped (default: 10)")
        ->check(CLI::Range(0, 3600));
}

// Needs no library, so wrong arguments can be reported before one is loaded. The rule that ties
// the listening address to a token is tested here and not again in serve_command, so this check
// has to run first.
int check_serve_arguments(const ServeArguments &args) {
    std::string error;
    if (!registered_scripts(args, error)) {
        print_error(error);
        return exit_usage;
    }
    if (args.token_file.empty() && !needs_no_token(args.listen)) {
        print_error("listening on " + args.listen +
                    " needs --token-file: only 127.0.0.1 and ::1 are served without a token");
        return exit_usage;
    }
    if (!args.token_file.empty() && !read_token_file(args.token_file, error)) {
        print_error(error);
        return exit_usage;
    }
    return exit_ok;
}

int serve_command(const rowpipe_examine::Library &library, const ServeArguments &args) {
    std::string error, note;
    std::optional<std::vector<ScriptSpec>> scripts = registered_scripts(args, error);
    if (!scripts) {
        print_error(error);
        return exit_usage;
    }
    ServiceOptions options;
    options.limit_to_rows = !args.no_row_limit;
    std::optional<std::string> store = rowpipe_examine::environment_value(CSTORE_VARIABLE);
    // A variable that is set but empty counts as not set.
    options.store = store && !store->empty();
    if (!args.token_file.empty()) {
        options.token = read_token_file(args.token_file, error);
        if (!options.token) {
            print_error(error);
            return exit_usage;
        }
    }
    options.program = this_program();

    // Before any thread starts, so that every thread leaves the stop
    // signals to the wait below.
    block_stop_signals();
    Service service(library, std::move(*scripts), options);
    // A note can come with success: it is printed and the start goes on, while a failure ends the
    // command.
    if (!service.open(error, note)) {
        print_error(error);
        return exit_library_failure;
    }
    if (!note.empty()) print_error(note);

    HttpLimits limits;
    limits.threads = static_cast<unsigned>(args.threads);
    limits.connections = static_cast<unsigned>(args.connections);
    limits.request_timeout = std::chrono::seconds(args.request_timeout);
    bool log = args.log;
    // The service is told of each observed request whether or not the log is on; log decides only
    // about the line. The service is captured by reference, so it must outlive the server that
    // holds this observer.
    HttpObserver observer = [&service, log](const HttpRequest &request, const HttpReply &reply,
                                            std::chrono::nanoseconds took) {
        service.observe(request, reply, took);
        if (!log) return;
        // Method, path, status, result and time: never a header or a body,
        // so no token reaches the log.
        char line[1024];
        // The method and path take at most 64 and 800 characters once escaped, which leaves room
        // in the buffer for the other parts; snprintf cuts what does not fit.
        std::snprintf(line, sizeof line, "rowpipe serve: %s %s %d %s %.3fms\n", printable(request.method, 16).c_str(),
                      printable(request.path, 200).c_str(), reply.status, reply.result.c_str(),
                      std::chrono::duration<double, std::milli>(took).count());
        std::cerr << line << std::flush;
    };
    std::unique_ptr<HttpServer> server = HttpServer::start(
        args.listen, args.port, limits, [&service](const HttpRequest &request) { return service.handle(request); },
        observer, error);
    if (!server) {
        print_error(error);
        return exit_library_failure;
    }
    // An IPv6 address needs brackets in a URL to keep its colons apart from the port's: ::1 is
    // shown as [::1], and an address already in brackets stays as it is.
    std::string shown = args.listen.find(':') != std::string::npos && args.listen.front() != '['
                            ? "[" + args.listen + "]"
                            : args.listen;
    // The port is asked of the server and not taken from args, since port 0 lets the system
    // choose. std::endl flushes, so a program reading this output through a pipe sees the line at
    // once.
    std::cout << "rowpipe serve: listening on http://" << shown << ":" << server->port() << std::endl;

    // A stop signal that arrived during the start has stayed pending since it was blocked, so this
    // returns at once for it.
    const char *signal_name = wait_for_stop_signal();
    std::cerr << "rowpipe serve: " << signal_name << ": finishing the requests under way" << std::endl;
    bool drained = server->stop_accepting_and_drain(std::chrono::seconds(args.drain_timeout));
    if (!drained)
        print_error("requests still under way after " + std::to_string(args.drain_timeout) + " s are cut off");
    // The server goes before the service is closed, because its callbacks call into the service.
    server.reset();
    service.close();
    std::cerr << "rowpipe serve: stopped" << std::endl;
    return exit_ok;
}

}  // namespace rowpipe_serve
