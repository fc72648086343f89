// rowpipe serve: the library behind an HTTP/JSON interface, so that load
// tools that cannot load a C library (and processes that share one data set)
// take unique rows over HTTP. docs/serve.md describes the interface.
#ifndef ROWPIPE_SERVE_SERVE_COMMAND_H
#define ROWPIPE_SERVE_SERVE_COMMAND_H

#include <string>
#include <vector>

#include "library.h"

namespace CLI {
class App;
}

namespace rowpipe_serve {

struct ServeArguments {
    std::string listen = "127.0.0.1";
    int port = 8470;
    std::vector<std::string> scripts;  // NAME=SCRIPT,CONFIG
    std::string scripts_file;
    std::string token_file;
    bool log = false;
    bool no_row_limit = false;
    int threads = 4;
    int connections = 1024;
    int request_timeout = 10;  // seconds
    int drain_timeout = 10;    // seconds
};

// Adds serve's options to its subcommand.
void add_serve_options(CLI::App *serve, ServeArguments &args);

// Checks everything that can be checked before the library is loaded: the
// scripts, the address and the token file. The exit status (2) with a
// printed reason when something is wrong, else 0.
int check_serve_arguments(const ServeArguments &args);

// Opens the library, serves until SIGTERM or SIGINT, then finishes the
// requests under way, closes the library and returns 0. Returns 1 with a
// printed reason when it cannot start.
int serve_command(const rowpipe_examine::Library &library, const ServeArguments &args);

}  // namespace rowpipe_serve

#endif
