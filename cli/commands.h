// The subcommands of the rowpipe program. Each returns the exit status.
#ifndef ROWPIPE_CLI_COMMANDS_H
#define ROWPIPE_CLI_COMMANDS_H

#include <string>

#include "library.h"
#include "session.h"

namespace rowpipe_cli {

// The commands are built on the examination, whose names they use as their own.
using namespace rowpipe_examine;

// Exit statuses, as documented for users.
inline constexpr int exit_ok = 0;
inline constexpr int exit_library_failure = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_data_short = 3;

int run_command(const Library &library, const Plan &plan, bool json);
int check_command(const Library &library, const Plan &plan, bool json, bool strict);
int plan_command(const Library &library, const Plan &plan, bool json);
int explain_command(const Library &library, int code, bool json);

}  // namespace rowpipe_cli

#endif
