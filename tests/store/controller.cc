/*
 * Runs the library in a forked child and drives it over two pipes, so that each Controller has
 * library state and an environment of its own. The public calls turn their arguments into one line
 * of text, send writes it and blocks for the one-line answer, and serve in the child parses the
 * verb and calls the library. Commands and answers strictly alternate, which is all that pairs an
 * answer with its command.
 */
#include "controller.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "is_pipe.h"

namespace store_test {
namespace {

// Reads byte by byte so that nothing past the newline is taken from the pipe and lost to the next
// call. End of input or an error gives false, even after part of a line.
bool read_line(int fd, std::string &line) {
    line.clear();
    char c;
    while (true) {
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

// A write may take only part of the text, so it goes on from done. Failure is not reported here;
// send notices it by the missing answer.
void write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool maps_plugin() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("librowpipe_store_") != std::string::npos) return true;
    return false;
}

// The child: one command a line, "code text" back on one line.
[[noreturn]] void serve(int in, int out) {
    std::string line;
    std::vector<char> output(1 << 16);
    while (read_line(in, line)) {
        // Words are split at blanks, so a scope, path or value holding one would shift the
        // arguments after it.
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        int code = 0;
        std::string text;
        if (verb == "init") {
            int flags = 0;
            words >> flags;
            code = IS_PIPE_init(0, flags);
        } else if (verb == "close") {
            code = IS_PIPE_close();
        } else if (verb == "reset") {
            code = IS_PIPE_Reset(0);
        } else if (verb == "users") {
            int n = 0;
            words >> n;
            code = IS_PIPE_set_user_iterations(n);
        } else if (verb == "get") {
            std::string scope, script, config;
            words >> scope >> script >> config;
            code = IS_PIPE_Get_Indexes(scope.c_str(), script.c_str(), config.c_str(), output.data());
            text = output.data();
        } else if (verb == "error") {
            int of = 0;
            words >> of;
            char buffer[IS_PIPE_ERROR_TEXT_SIZE];
            IS_PIPE_Get_Error_String(of, buffer);
            text = buffer;
        } else if (verb == "env") {
            std::string name, value;
            words >> name >> value;
            code = setenv(name.c_str(), value.c_str(), 1);
        } else if (verb == "plugin") {
            code = maps_plugin() ? 1 : 0;
        }
        // A newline inside the text would end the answer early, and its rest would be read as the
        // answer to the next command.
        for (char &c : text)
            if (c == '\n') c = ' ';
        write_all(out, std::to_string(code) + " " + text + "\n");
    }
    IS_PIPE_close();
    // Skips the exit handlers and static destructors that the child inherited from the test
    // process by the fork.
    _exit(0);
}

}  // namespace

Controller::Controller(const std::string &store_config, const std::vector<std::pair<std::string, std::string>> &more) {
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0) return;
    if (pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return;
    }
    // If the fork fails, pid_ is -1: send then answers "no controller" and the destructor waits
    // for nobody.
    pid_ = fork();
    if (pid_ == 0) {
        // Only its own pipe ends: another controller's ends held here would
        // keep that one from seeing its end of input.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != down[0] && fd != up[1]) ::close(fd);
        // Done before the first command, so the library's first init already sees it; unsetting
        // also drops a value inherited from the test's environment.
        if (store_config.empty()) {
            unsetenv("ROWPIPE_CURSOR_STORE");
        } else {
            setenv("ROWPIPE_CURSOR_STORE", store_config.c_str(), 1);
        }
        for (const auto &[name, value] : more) setenv(name.c_str(), value.c_str(), 1);
        serve(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_child_ = down[1];
    from_child_ = up[0];
}

Controller::~Controller() {
    if (to_child_ >= 0) ::close(to_child_);  // the child closes the library and exits
    if (from_child_ >= 0) ::close(from_child_);
    if (pid_ > 0) {
        // Up to 250 waits of 20 ms, about 5 seconds, before the child is killed; the last waitpid
        // reaps it.
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Answer Controller::send(const std::string &line) {
    Answer answer{-1, "no controller"};
    if (pid_ <= 0) return answer;
    write_all(to_child_, line + "\n");
    std::string reply;
    if (!read_line(from_child_, reply)) return answer;
    // Only the first blank separates: the reply `0  "-A" 1-10` gives code 0 and the text ` "-A"
    // 1-10`, whose own leading blank stays.
    const std::size_t blank = reply.find(' ');
    answer.code = std::atoi(reply.substr(0, blank).c_str());
    answer.text = blank == std::string::npos ? "" : reply.substr(blank + 1);
    return answer;
}

Answer Controller::init(int flags) { return send("init " + std::to_string(flags)); }
Answer Controller::close() { return send("close"); }
Answer Controller::reset() { return send("reset"); }
Answer Controller::users(int iterations) { return send("users " + std::to_string(iterations)); }
Answer Controller::get(const std::string &scope, const std::string &script, const std::string &config) {
    return send("get " + scope + " " + script + " " + config);
}
std::string Controller::error_text(int code) { return send("error " + std::to_string(code)).text; }
bool Controller::plugin_loaded() { return send("plugin").code == 1; }
bool Controller::set_env(const std::string &name, const std::string &value) {
    return send("env " + name + " " + value).code == 0;
}

// Collects the fragments in output order: ` "-A" 1-10 "-B" 5-5` gives {A, 1, 10} and {B, 5, 5}.
// Text that does not match is skipped, so an empty output gives no ranges.
std::vector<Range> ranges_of(const std::string &output) {
    static const std::regex fragment(R"re( "-([^"]+)" (-?\d+)-(-?\d+))re");
    std::vector<Range> ranges;
    for (std::sregex_iterator it(output.begin(), output.end(), fragment), end; it != end; ++it)
        ranges.push_back({(*it)[1], std::stoll((*it)[2]), std::stoll((*it)[3])});
    return ranges;
}

}  // namespace store_test
