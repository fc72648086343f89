/*
 * Manages the shared row cursors kept in an outside store, through functions looked up at run time
 * in a plug-in beside the library. A command loads the plug-in, settles the configuration, opens
 * an admin connection, runs one action and then reads the plug-in's JSON answer, which supplies
 * both the printed report and the error text. The check action goes another way, through
 * store_checks, which can also compare the cursors with the rows that a dry run of the script
 * takes. Connections must close before the plug-in is unloaded, and the order of the local
 * variables sees to that.
 */
#include "store_command.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <map>

#include "commands.h"
#include "cursor_store.h"
#include "environment.h"
#include "module.h"

namespace rowpipe_cli {
namespace {

// The plug-in of a configuration's scheme: what the library loads for it.
constexpr const char *kPluginName = "rowpipe_store_redis";

// Owns the loaded module and holds its functions as pointers, which are valid as long as handle_
// keeps the module loaded. handle_ makes the class movable but not copyable, so one object at a
// time is responsible for unloading.
class StorePlugin {
public:
    // Loads the plug-in from the library's folder. Nothing, with error set,
    // when it is not there (a build without it) or lacks a function.
    static std::optional<StorePlugin> load(const Library &library, std::string &error) {
        const std::filesystem::path file = plugin_file(library.path().parent_path(), kPluginName);
        std::string reason;
        void *handle = module_open(file, reason);
        if (!handle) {
            error = "the store's plug-in " + file.string() + " cannot be loaded (" + reason +
                    "); this build may have no Redis store";
            return std::nullopt;
        }
        StorePlugin plugin;
        // Ownership passes to the object before the lookups, so the early return for a missing
        // function also unloads the module.
        plugin.handle_.reset(handle);
        bool all = true;
        // The slot's own type supplies the cast, so each pointer gets the signature of its
        // declaration. all turns false at the first missing name and stays so; the remaining
        // lookups still run.
        const auto find = [&](auto &slot, const char *name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(module_symbol(handle, name));
            all = all && slot != nullptr;
        };
        find(plugin.open, "cstore_admin_open");
        find(plugin.install, "cstore_admin_install");
        find(plugin.create, "cstore_admin_create");
        find(plugin.drop, "cstore_admin_drop");
        find(plugin.show, "cstore_admin_show");
        find(plugin.reset, "cstore_admin_reset");
        find(plugin.accept, "cstore_admin_accept");
        find(plugin.check, "cstore_admin_check");
        find(plugin.answer, "cstore_admin_answer");
        find(plugin.close, "cstore_admin_close");
        find(plugin.describe, "cstore_describe_config");
        if (!all) {
            error = "the store's plug-in " + file.string() + " lacks a cstore_admin_ function (an older build)";
            return std::nullopt;
        }
        return plugin;
    }

    // decltype ties each pointer to the declared function of the same purpose, so a changed
    // prototype is checked against the calls here at compile time.
    decltype(&cstore_admin_open) open = nullptr;
    decltype(&cstore_admin_install) install = nullptr;
    decltype(&cstore_admin_create) create = nullptr;
    decltype(&cstore_admin_drop) drop = nullptr;
    decltype(&cstore_admin_show) show = nullptr;
    decltype(&cstore_admin_reset) reset = nullptr;
    decltype(&cstore_admin_accept) accept = nullptr;
    decltype(&cstore_admin_check) check = nullptr;
    decltype(&cstore_admin_answer) answer = nullptr;
    decltype(&cstore_admin_close) close = nullptr;
    decltype(&cstore_describe_config) describe = nullptr;

private:
    struct Closer {
        void operator()(void *handle) const { module_close(handle); }
    };
    std::unique_ptr<void, Closer> handle_;
};

// Refused and conflict share the exit code that a failed check returns, and a code without a case
// counts as a library failure.
int exit_of(int code) {
    switch (code) {
        case CSTORE_OK:
            return exit_ok;
        case CSTORE_BAD_CONFIG:
            return exit_usage;
        case CSTORE_REFUSED:
        case CSTORE_CONFLICT:
            return exit_data_short;
        default:
            return exit_library_failure;
    }
}

// Takes seconds since the epoch and gives UTC, for example 0 as 1970-01-01 00:00:00 UTC. If the
// time cannot be broken down or formatted, the plain number is returned instead.
std::string time_text(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    const std::tm *utc = std::gmtime(&t);  // the command's one thread reads it at once
    char text[32];
    if (!utc || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc) == 0) return std::to_string(seconds);
    return text;
}

// The store's configuration: --store, else the variable.
std::optional<std::string> configuration(const StoreArguments &args, std::string &error) {
    if (!args.store.empty()) return args.store;
    if (std::optional<std::string> value = environment_value(CSTORE_VARIABLE)) return value;
    error = std::string("no store: set ") + CSTORE_VARIABLE + " or give --store URL";
    return std::nullopt;
}

// An admin's connection, closed with it.
struct Admin {
    const StorePlugin &plugin;
    // Null until open_admin has it filled, so the destructor has nothing to close if opening left
    // it null.
    cstore_admin *handle = nullptr;
    ~Admin() {
        if (handle) plugin.close(handle);
    }
    // Parsing without exceptions gives a discarded value for text that is not JSON, which
    // store_checks tests for. Call it after the action whose result is wanted.
    Json answer() const { return Json::parse(plugin.answer(handle), nullptr, false); }
};

int open_admin(const StorePlugin &plugin, const std::string &config, const StoreArguments &args, Admin &admin,
               std::string &error) {
    std::string password_env = args.admin_password_env;
    // The default variable steps in when a user is named but neither a password variable nor a
    // password file is, and then just if it is set. What goes to the plug-in is the variable's
    // name, not the password.
    if (password_env.empty() && args.admin_password_file.empty() && !args.admin_user.empty() &&
        environment_value(kAdminPasswordVariable))
        password_env = kAdminPasswordVariable;
    char reason[1024];
    const int code = plugin.open(config.c_str(), args.admin_user.c_str(), args.admin_password_file.c_str(),
                                 password_env.c_str(), &admin.handle, reason, sizeof reason);
    if (code != CSTORE_OK) error = reason;
    return code;
}

void print_show(const Json &a) {
    std::cout << "namespace " << a.value("namespace", "") << " on " << a.value("server", "") << '\n';
    if (a.contains("token"))
        std::cout << "identity: " << a.value("token", "") << ", created " << time_text(a.value("created", 0LL)) << '\n';
    if (a.contains("generation"))
        std::cout << "generation " << a.value("generation", 0LL) << ", sequence " << a.value("sequence", 0LL)
                  << ", data files identified by " << a.value("key", "name") << '\n';
    const Json refused = a.value("refused", Json(nullptr));
    std::cout << "refused: " << (refused.is_null() ? std::string("no") : refused.get<std::string>()) << '\n';
    const Json cursors = a.value("cursors", Json::array());
    std::cout << "cursors: " << (cursors.empty() ? "none yet" : std::to_string(cursors.size())) << '\n';
    for (const Json &c : cursors) {
        std::cout << "  scope \"" << c.value("scope", "") << "\" " << c.value("file", "") << " from row "
                  << c.value("first_row", 0) << ": next row " << c.value("next_row", 0);
        // A negative row_count marks a count that is not known; rows_left is then not read as a
        // number.
        if (c["row_count"].get<int>() < 0)
            std::cout << ", row count not known\n";
        else
            std::cout << ", row count " << c.value("row_count", 0) << ", " << c["rows_left"].get<long long>()
                      << " left\n";
    }
}

void print_checks(const Json &a) {
    for (const Json &c : a.value("checks", Json::array()))
        std::cout << (c.value("ok", false) ? "ok    " : "FAIL  ") << c.value("check", "") << ": "
                  << c.value("detail", "") << '\n';
}

// Whether the namespace's cursors leave the rows that plan's vusers take in
// a dry run (in-process, as rowpipe check's): one finding per cursor short.
bool rows_last(const Library &library, const Plan &plan, const Json &cursors, Json &findings, std::string &error) {
    DryRunOpening dry;
    if (!open_dry_run(library, plan, dry)) {
        // The text in error is what tells a failed dry run from rows running short, since both
        // return false.
        error = "the dry run of the script could not be made";
        return false;
    }
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> taken;  // parameter -> lowest first, highest last
    dry.session->serve(plan, [&](VuserResult &&r) {
        for (const Fragment &f : r.fragments) {
            if (f.kind != Fragment::Kind::rows) continue;
            auto [it, fresh] = taken.try_emplace(f.name, f.first, f.last);
            // Widens the range over the vusers: 11-20 and then 1-10 give 1-20, so needed below is
            // 20. This measures the span, so rows between two blocks count as needed even if no
            // vuser took them.
            if (!fresh) it->second = {std::min(it->second.first, f.first), std::max(it->second.second, f.last)};
        }
    });
    bool enough = true;
    for (const ParamFacts &p : dry.learned->facts.params) {
        const auto it = taken.find(p.name);
        // Parameters that took no rows in the dry run, or that generate their values, have nothing
        // to compare with a cursor.
        if (it == taken.end() || !p.from_file()) continue;
        const std::int64_t needed = it->second.second - it->second.first + 1;
        const std::string name = std::filesystem::path(p.data_file).filename().string();
        for (const Json &c : cursors) {
            // A cursor belongs to the parameter when scope, first row and file all agree. The file
            // may be given as the bare file name or as the full data_file text, so both forms are
            // accepted below.
            if (c.value("scope", "") != plan.scope || c.value("first_row", 0) != p.first_row) continue;
            const std::string file = c.value("file", "");
            if (file != name && file != p.data_file) continue;
            // A null rows_left gives no number to compare, so such a cursor is not reported as
            // short.
            if (c["rows_left"].is_null()) continue;
            const long long left = c["rows_left"].get<long long>();
            // Equal counts are enough: 20 left for 20 needed passes, while 19 left makes a
            // finding.
            if (left >= needed) continue;
            enough = false;
            findings.push_back({{"parameter", p.name}, {"file", file}, {"rows_needed", needed}, {"rows_left", left}});
        }
    }
    return enough;
}

}  // namespace

// The result completes the caller's sentence after "through the store", so failures come back as
// text that fits there and do not stop the run.
std::string store_description(const Library &library, const std::string &config) {
    std::string error;
    std::optional<StorePlugin> plugin = StorePlugin::load(library, error);
    if (!plugin) return "that its plug-in describes (" + error + ")";
    char text[1024];
    if (plugin->describe(config.c_str(), text, sizeof text) != CSTORE_OK)
        return std::string("whose configuration cannot be used: ") + text;
    return text;
}

std::optional<Json> store_checks(const Library &library, const StoreArguments &args, bool &passed, std::string &error) {
    std::optional<StorePlugin> plugin = StorePlugin::load(library, error);
    if (!plugin) return std::nullopt;
    std::optional<std::string> config = configuration(args, error);
    if (!config) return std::nullopt;
    // Declared after plugin, so it is destroyed first: its destructor calls a function inside the
    // module, which must still be loaded then.
    Admin admin{*plugin};
    if (open_admin(*plugin, *config, args, admin, error) != CSTORE_OK) return std::nullopt;
    // An empty name goes to the plug-in as a null pointer, not as an empty string.
    const char *ns = args.name_space.empty() ? nullptr : args.name_space.c_str();
    // Runs before the check, so the check sees the store after the restart was accepted.
    if (args.accept_restart) {
        if (plugin->accept(admin.handle, ns) != CSTORE_OK) {
            error = "the restart cannot be accepted: " + admin.answer().value("error", std::string());
            return std::nullopt;
        }
    }
    // A failed check is a result, not an error: the report is still returned, with passed false.
    // An empty return is kept for cases where no report could be made.
    passed = plugin->check(admin.handle, ns) == CSTORE_OK;
    Json answer = admin.answer();
    if (answer.is_discarded()) {
        error = "the store's plug-in gave an answer that is not JSON";
        return std::nullopt;
    }
    if (args.accept_restart) answer["accepted_restart"] = true;
    if (args.plan) {
        Json findings = Json::array();
        std::string why;
        const bool enough = rows_last(library, *args.plan, answer.value("cursors", Json::array()), findings, why);
        if (!why.empty()) {
            error = why;
            return std::nullopt;
        }
        // Added to the plug-in's own checks so that print_checks lists it with them; the short
        // entry carries the findings in detail.
        answer["checks"].push_back({{"check", "rows for " + std::to_string(args.plan->vusers) + " more vusers"},
                                    {"ok", enough},
                                    {"detail", enough ? std::string("the namespace's cursors leave enough rows")
                                                      : std::to_string(findings.size()) + " cursor(s) run short"}});
        answer["short"] = findings;
        passed = passed && enough;
    }
    // Written last, because the row check above may have turned passed to false; it replaces any
    // ok already in the plug-in's answer.
    answer["ok"] = passed;
    return answer;
}

int store_command(const Library &library, const StoreArguments &args, bool json) {
    std::string error;
    if (args.action == "check") {
        bool passed = false;
        std::optional<Json> report = store_checks(library, args, passed, error);
        if (!report) {
            print_error(error);
            return exit_library_failure;
        }
        if (json) {
            std::cout << to_text(*report) << '\n';
        } else {
            print_checks(*report);
            for (const Json &s : report->value("short", Json::array()))
                std::cout << "  " << s.value("parameter", "") << " (" << s.value("file", "")
                          << "): " << s["rows_needed"].get<long long>() << " rows needed, "
                          << s["rows_left"].get<long long>() << " left\n";
            std::cout << (passed ? "the store is ready" : "the store is not ready") << '\n';
        }
        return passed ? exit_ok : exit_data_short;
    }
    std::optional<StorePlugin> plugin = StorePlugin::load(library, error);
    if (!plugin) {
        print_error(error);
        return exit_library_failure;
    }
    std::optional<std::string> config = configuration(args, error);
    if (!config) {
        print_error(error);
        return exit_usage;
    }
    Admin admin{*plugin};
    if (int code = open_admin(*plugin, *config, args, admin, error); code != CSTORE_OK) {
        print_error(error);
        return exit_of(code);
    }
    const char *ns = args.name_space.empty() ? nullptr : args.name_space.c_str();
    int code = CSTORE_OK;
    if (args.action == "install") {
        code = plugin->install(admin.handle);
    } else if (args.action == "create") {
        code = plugin->create(admin.handle, ns);
    } else if (args.action == "drop") {
        code = plugin->drop(admin.handle, ns, args.force ? 1 : 0, args.grace_seconds);
    } else if (args.action == "show") {
        code = plugin->show(admin.handle, ns);
    } else {
        // An action without a branch above ends here as reset, so a new action needs its own
        // branch both here and in the printing below.
        code = plugin->reset(admin.handle, ns);
    }
    // Read before the code is tested, because a failed action's error text comes from the answer
    // too.
    const Json answer = admin.answer();
    if (json) {
        std::cout << to_text(answer) << '\n';
    } else if (code == CSTORE_OK) {
        if (args.action == "install") {
            std::cout << "installed the function library rowpipe version " << answer.value("version", 0) << " on "
                      << answer.value("server", "") << " (before: "
                      << (answer["previous_version"].is_null()
                              ? std::string("none")
                              : "version " + std::to_string(answer["previous_version"].get<int>()))
                      << ")\npersistence: " << answer.value("durability", "") << "; a restart loses "
                      << answer.value("restart_loses", "") << '\n';
        } else if (args.action == "create") {
            std::cout << "created namespace " << answer.value("namespace", "") << " (identity "
                      << answer.value("token", "") << ", data files identified by " << answer.value("key", "name")
                      << ")\n";
        } else if (args.action == "drop") {
            std::cout << "dropped namespace " << answer.value("namespace", "") << '\n';
        } else if (args.action == "show") {
            print_show(answer);
        } else {
            std::cout << "namespace " << answer.value("namespace", "") << " starts generation "
                      << answer.value("generation", 0LL) << ": every cursor at its first row\n";
        }
    }
    // With JSON output the whole answer has already been printed, and the error is still reported
    // through print_error as well.
    if (code != CSTORE_OK) print_error(answer.value("error", std::string("the action failed")));
    return exit_of(code);
}

}  // namespace rowpipe_cli
