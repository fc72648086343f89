// rowpipe store: the administration of a shared cursor store, through the
// store's own plug-in beside the library (its cstore_admin_ functions), so
// that only the plug-in talks to the store's server.
#ifndef ROWPIPE_CLI_STORE_COMMAND_H
#define ROWPIPE_CLI_STORE_COMMAND_H

#include <optional>
#include <string>

#include "library.h"
#include "report.h"
#include "session.h"

namespace rowpipe_cli {

// The command is built on the examination, whose names it uses as its own.
using namespace rowpipe_examine;

struct StoreArguments {
    std::string action;      // install, create, drop, show, reset, check
    std::string name_space;  // "": the configuration's own
    std::string store;       // --store; "": the variable ROWPIPE_CURSOR_STORE
    std::string admin_user;
    std::string admin_password_file;
    std::string admin_password_env;  // "": ROWPIPE_STORE_ADMIN_PASSWORD when set
    bool force = false;
    int grace_seconds = 300;
    bool accept_restart = false;
    std::optional<Plan> plan;  // check --vusers N SCRIPT CONFIG
};

// The variable that holds an admin's password when no option names one.
inline constexpr const char *kAdminPasswordVariable = "ROWPIPE_STORE_ADMIN_PASSWORD";

int store_command(const Library &library, const StoreArguments &args, bool json);

// The store's checks for rowpipe check --store: their report, and whether
// all passed. Nothing, with error set, when the store cannot be reached.
std::optional<Json> store_checks(const Library &library, const StoreArguments &args, bool &passed, std::string &error);

// The description of the configured store for a report, without password
// (the plug-in's own), or why it cannot be used.
std::string store_description(const Library &library, const std::string &config);

}  // namespace rowpipe_cli

#endif
