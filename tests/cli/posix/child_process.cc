#include <fcntl.h>
#include <stdlib.h>
#include <errno.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../child_process.h"

namespace rowpipe_cli {

namespace {

// A pseudo-terminal pair: err[0] the controlling side, err[1] the terminal.
bool open_terminal(int err[2]) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    const char *name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    int terminal = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (terminal < 0) {
        close(master);
        return false;
    }
    err[0] = master;
    err[1] = terminal;
    return true;
}

}  // namespace

ChildResult run_child(const std::vector<std::string> &argv, const ChildOptions &options) {
    ChildResult result;
    int out[2], err[2];
    if (pipe(out) != 0) return result;
    if (!(options.error_to_terminal ? open_terminal(err) : pipe(err) == 0)) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        for (const std::string &setting : options.environment) putenv(const_cast<char *>(setting.c_str()));
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }
    // Both pipes are drained together so that neither can fill up and stall
    // the child.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    char buffer[4096];
    while (open_pipes > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;

            } else {
                // End of file; a terminal's controlling side reads EIO instead.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace rowpipe_cli
