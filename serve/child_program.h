// Running a program of ours in a child process with a time limit, as the
// service's check endpoint runs `rowpipe check`. One implementation per
// platform (posix/child_program.cc).
#ifndef ROWPIPE_SERVE_CHILD_PROGRAM_H
#define ROWPIPE_SERVE_CHILD_PROGRAM_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace rowpipe_serve {

struct ChildOutput {
    int status = -1;  // exit status; 128 + the signal's number when killed
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs argv[0] with argv, without a shell, with no input and the signals
// of this process unblocked; kills it (SIGKILL, by its pid) when it runs
// past limit. Nothing, with error set, when it cannot be started.
std::optional<ChildOutput> run_program(const std::vector<std::string> &argv, std::chrono::milliseconds limit,
                                       std::string &error);

// The file of the running program, or "" when it cannot be told.
std::string this_program();

}  // namespace rowpipe_serve

#endif
