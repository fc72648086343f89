/*
 * Starts a program with posix_spawn, its input from /dev/null and its output and errors on two
 * pipes, and gathers both until they end or the time limit passes. The parent then reaps the child
 * and turns its wait status into one number. Everything happens in the calling thread, which is
 * blocked meanwhile.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "../child_program.h"

extern char **environ;

namespace rowpipe_serve {
namespace {

// Owns one descriptor and closes it at scope end; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string this_program() {
    char path[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, static_cast<std::size_t>(n));
}

std::optional<ChildOutput> run_program(const std::vector<std::string> &argv, std::chrono::milliseconds limit,
                                       std::string &error) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return std::nullopt;
    }
    // From here each return closes the pipe ends by itself. They are close-on-exec, so the child
    // keeps only the copies that dup2 makes, which lose that flag.
    Fd out_read{out_pipe[0]}, out_write{out_pipe[1]}, err_read{err_pipe[0]}, err_write{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
    // The service blocks its stop signals to wait for them; the child gets
    // them as usual.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers lead into argv, which outlives the call. argv must not be empty, since args[0]
    // names the program, and PATH is not searched.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number and does not report through errno.
    if (spawned != 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return std::nullopt;
    }
    // While the parent held a write end, its reads would never see the end of the stream.
    close(out_write.fd);
    out_write.fd = -1;
    close(err_write.fd);
    err_write.fd = -1;

    ChildOutput result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Both pipes are watched at once, so a child that fills one is not stuck while the parent
    // waits on the other.
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    while (open_streams > 0) {
        // Worked out anew on each pass, so the limit bounds the whole run and not each wait. Less
        // than 1 ms left rounds down to 0 and counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips a negative descriptor; the real one is still closed by its Fd.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    // The child has not been reaped yet, so its pid cannot have passed to another process.
    if (result.timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return result;
}

}  // namespace rowpipe_serve
