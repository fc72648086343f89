// rowpipe: try the rowpipe library from the command line, as a load-test
// controller would drive it.
#include <CLI/CLI.hpp>
#include <climits>
#include <cstring>
#include <iostream>

#include "arguments.h"
#include "environment.h"
#include "commands.h"
#include "module.h"
#include "report.h"
#include "result_codes.h"
#ifdef ROWPIPE_WITH_SERVE
#include "serve_command.h"
#endif

#ifndef ROWPIPE_VERSION
#define ROWPIPE_VERSION "unknown"
#endif

namespace {

using namespace rowpipe_cli;

struct Arguments {
    Plan plan;
    bool json = false;
    bool strict = false;
    std::string library;
    std::string code;
#ifdef ROWPIPE_WITH_SERVE
    rowpipe_serve::ServeArguments serve;
#endif
};

const char *const kSubcommands[] = {"run", "check", "plan", "explain",
#ifdef ROWPIPE_WITH_SERVE
                                    "serve"
#endif
};

// A whole decimal number from min on; CLI11's own reading would take 0x10.
CLI::Validator count_from(int min) {
    return CLI::Validator([min](std::string &text) { return check_count(text, min); }, "N");
}

const CLI::Validator kExisting([](std::string &path) { return check_exists(path); }, "PATH");

void add_library_option(CLI::App *command, Arguments &args) {
    command
        ->add_option("--library", args.library,
                     "the rowpipe library to load (default: " + installed_library_help() + ")")
        ->check(kExisting);
}

void add_plan_options(CLI::App *command, Arguments &args) {
    Plan &p = args.plan;
    command->add_option("script", p.script, "the script file")->required()->check(kExisting);
    command->add_option("config", p.config, "the run's config file")->required()->check(kExisting);
    command->add_option("--scope", p.scope, "scope of the row cursors (default: empty)");
    command->add_option("--duration", p.duration, "how long each vuser runs, in the pacing's unit (default: none)")
        ->check(count_from(1));
    auto optional = [&](const char *name, std::optional<int> &slot, const char *help) {
        command
            ->add_option_function<int>(
                name, [&slot](const int &value) { slot = value; }, help)
            ->check(count_from(1));
    };
    optional("--gos", p.gos, "divide each data file among N vusers where no iteration count applies");
    optional("--iterations", p.iterations, "iterations of each vuser, replacing the configured count");
    optional("--share-among", p.share_among,
             "ask the unique iteration query for N vusers first, which plans per vuser count");
    optional("--reset-after", p.reset_after, "rewind every row cursor after every N vusers");
    command->add_flag("--limit-to-rows", p.limit_to_rows, "hand out only rows that the data files have");
    command->add_flag("--json", args.json, "machine-readable output (see docs/command.md)");
    add_library_option(command, args);
}

std::optional<int> read_code(const std::string &text) {
    if (std::optional<int> named = code_of_name(text)) return named;
    std::string why;
    return parse_decimal(text, why);
}

// CLI11 would call an unknown word "a subcommand is required".
bool names_unknown_command(int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '-') return false;
    for (const char *name : kSubcommands)
        if (std::strcmp(argv[1], name) == 0) return false;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // This process is the command's own, so the script service may count
    // large data files on threads (inside a controller it counts on the
    // caller's thread unless the controller asks). A setting of the user's
    // stands.
    constexpr const char *kCountThreadsVariable = "ROWPIPE_COUNT_THREADS";
    if (!environment_value(kCountThreadsVariable)) set_environment_value(kCountThreadsVariable, "auto");

    CLI::App app{"rowpipe: unique test data for virtual users, from the command line", "rowpipe"};
    app.set_version_flag("--version", std::string("rowpipe ") + ROWPIPE_VERSION);
    app.require_subcommand(1);

    Arguments args;
    CLI::App *run = app.add_subcommand("run", "start vusers one after another and show each one's rows");
    add_plan_options(run, args);
    run->add_option("--vusers", args.plan.vusers, "how many vusers to start (default: 1)")->check(count_from(1));

    CLI::App *check = app.add_subcommand("check", "tell whether the script's unique data lasts for a run");
    add_plan_options(check, args);
    check->add_option("--vusers", args.plan.vusers, "how many vusers the run starts")->required()->check(count_from(1));
    check->add_flag("--strict", args.strict, "warnings fail the check too (exit status 3)");

    CLI::App *plan = app.add_subcommand("plan", "show how every unique parameter is planned, and from which settings");
    add_plan_options(plan, args);
    plan->add_option("--vusers", args.plan.vusers, "how many vusers the run starts (default: 1)")->check(count_from(1));

    CLI::App *explain = app.add_subcommand("explain", "show the message text of a result code");
    explain->add_option("code", args.code, "a result code: a number such as 4005, or a name such as IS_PIPE_OK")
        ->required();
    explain->add_flag("--json", args.json, "machine-readable output");
    add_library_option(explain, args);

#ifdef ROWPIPE_WITH_SERVE
    CLI::App *serve = app.add_subcommand("serve", "hand out unique rows over HTTP/JSON (docs/serve.md)");
    rowpipe_serve::add_serve_options(serve, args.serve);
    add_library_option(serve, args);
#endif

    if (names_unknown_command(argc, argv)) {
#ifdef ROWPIPE_WITH_SERVE
        const char *commands = "run, check, plan, explain and serve";
#else
        const char *commands = "run, check, plan and explain";
#endif
        print_error(std::string("unknown command: ") + argv[1] + " (the commands are " + commands +
                    "; rowpipe --help tells more)");
        return exit_usage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        return app.exit(e);  // --help or --version, printed by CLI11
    } catch (const CLI::ParseError &e) {
        print_error(std::string(e.what()) + "\n(rowpipe --help, or rowpipe SUBCOMMAND --help, tells more)");
        return exit_usage;
    }

    std::optional<int> code;
    if (explain->parsed()) {
        code = read_code(args.code);
        if (!code) {
            print_error("not a result code: " + args.code + " (a decimal number, or a name such as IS_PIPE_OK)");
            return exit_usage;
        }
    }

#ifdef ROWPIPE_WITH_SERVE
    if (serve->parsed()) {
        if (int status = rowpipe_serve::check_serve_arguments(args.serve); status != exit_ok) return status;
        rowpipe_serve::prefer_counting_threads();
    }
#endif

    std::filesystem::path path = args.library;
    if (args.library.empty()) {
        std::optional<std::filesystem::path> beside = Library::default_path();
        if (!beside) {
            print_error("cannot tell where this program lies; name the library with --library");
            return exit_library_failure;
        }
        path = *beside;
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            print_error("the library " + path.string() + " does not exist; name it with --library");
            return exit_usage;
        }
    }
    std::string error;
    std::optional<Library> library = Library::load(path, error);
    if (!library) {
        print_error(error);
        return exit_library_failure;
    }

    try {
        if (run->parsed()) return run_command(*library, args.plan, args.json);
        if (check->parsed()) return check_command(*library, args.plan, args.json, args.strict);
        if (plan->parsed()) return plan_command(*library, args.plan, args.json);
#ifdef ROWPIPE_WITH_SERVE
        if (serve->parsed()) return rowpipe_serve::serve_command(*library, args.serve);
#endif
        return explain_command(*library, *code, args.json);
    } catch (const std::exception &e) {
        // Only memory or output failures get here; the library throws nothing.
        print_error(e.what());
        return exit_library_failure;
    }
}
