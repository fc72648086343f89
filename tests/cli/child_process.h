// Running a program and collecting what it printed: the tests' view of the
// command. One implementation per platform (posix/child_process.cc).
#ifndef ROWPIPE_CLI_TEST_CHILD_PROCESS_H
#define ROWPIPE_CLI_TEST_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace rowpipe_cli {

struct ChildResult {
    int status = -1;  // exit status; 128 + the signal's number when killed
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::vector<std::string> environment;  // NAME=VALUE set for the child
    bool error_to_terminal = false;        // standard error a pseudo-terminal, read into err
};

// Runs argv[0] with the arguments argv, without a shell and with no input.
ChildResult run_child(const std::vector<std::string> &argv, const ChildOptions &options = {});

}  // namespace rowpipe_cli

#endif
