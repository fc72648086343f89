/*
 * Runs a private redis-server as a child process on loopback and drives the store plug-in's
 * administration functions against a server given by a config string. start() forks the server and
 * polls it with PING through command(), the same path tests use afterwards. The child's pid and
 * one lazily opened connection are the state shared by the server methods: a pid above zero means
 * a child still to be reaped, and stopping drops the connection first. admin() works apart from
 * that object, loading the plug-in in a short-lived child and passing the answer back through a
 * pipe.
 */
#include "redis_server.h"

#include <dlfcn.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cursor_store.h"

namespace store_test {
namespace {

// Binding to port 0 makes the kernel pick an unused port, which getsockname() then reads back. The
// socket is closed before returning, so the port is not reserved. Returns 0 on failure.
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Arrays are rendered recursively, so integer 1, nil and "a" become "1\n(nil)\na"; a nested array
// is flattened with the same separator. A null reply gives the same empty text as an empty string.
std::string reply_text(const redisReply *r) {
    if (!r) return "";
    switch (r->type) {
        case REDIS_REPLY_INTEGER:
            return std::to_string(r->integer);
        case REDIS_REPLY_ARRAY: {
            std::string text;
            for (std::size_t i = 0; i < r->elements; ++i) {
                if (i) text += '\n';
                text += reply_text(r->element[i]);
            }
            return text;
        }
        case REDIS_REPLY_NIL:
            return "(nil)";
        default:
            // Status, error and string replies all carry their text here. Using the length keeps
            // NUL bytes inside a value.
            return r->str ? std::string(r->str, r->len) : "";
    }
}

}  // namespace

std::string redis_server_program() {
    for (const char *candidate : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"})
        if (access(candidate, X_OK) == 0) return candidate;
    return "";
}

// Members are initialised in declaration order, so port_ reads the options_ member already filled,
// not the moved-from parameter.
RedisServer::RedisServer(const std::string &dir, Options options)
    : dir_(dir), options_(std::move(options)), port_(options_.port) {
    std::filesystem::create_directories(dir_);
}

RedisServer::~RedisServer() { stop(); }

void RedisServer::disconnect() {
    if (context_) redisFree(context_);
    context_ = nullptr;
}

bool RedisServer::start() {
    const std::string program = redis_server_program();
    if (program.empty() || pid_ > 0) return false;
    // A port found free may be taken before the server binds it: try again
    // with another, a bounded number of times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A port of 0 means none was requested and no earlier start settled on one; only then may
        // another attempt choose a different port.
        const bool first_start = port_ == 0;
        if (first_start) port_ = free_loopback_port();
        if (port_ == 0) return false;
        // With daemonize off the server stays the forked process itself, so pid_ is the right
        // target for kill() and waitpid().
        std::vector<std::string> args{
            program, "--port",    std::to_string(port_), "--bind",       "127.0.0.1",
            "--dir", dir_,        "--daemonize",         "no",           "--save",
            "",      "--logfile", dir_ + "/redis.log",   "--appendonly", options_.append_only ? "yes" : "no"};
        if (options_.append_only) args.insert(args.end(), {"--appendfsync", "always"});
        args.insert(args.end(), options_.extra.begin(), options_.extra.end());
        std::vector<char *> argv;
        // These pointers refer into the strings of args, which must not be changed or destroyed
        // before execv() has used them.
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // A test that dies (an abort, a timeout's SIGKILL) takes its
            // server with it instead of leaving it running.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execv(argv[0], argv.data());
            // Reached only when execv() fails. _exit() skips the exit handlers and stdio buffers
            // inherited from the test; the parent's waitpid() then sees a child that exited.
            _exit(127);
        }
        pid_ = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it exited: the port was taken
                pid_ = -1;
                break;
            }
            // Until the server listens, command() fails, drops its connection and returns an empty
            // string, so each round connects afresh.
            const std::string pong = command({"PING"});
            // A server still reading its data answers with an error whose text begins with
            // LOADING, which counts as up only when until_loading is set.
            if (pong == "PONG" || (options_.until_loading && pong.starts_with("LOADING"))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {  // never answered
            stop();
            return false;
        }
        // The same holds for a port given in the options: it gets a single attempt.
        if (!first_start) return false;  // a restart keeps its port
        port_ = 0;
    }
    return false;
}

void RedisServer::stop() {
    disconnect();
    if (pid_ <= 0) return;
    // A process stopped by pause() would leave SIGTERM pending, so it is continued first.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    // 250 rounds of 20 ms make up the 5 s of grace before SIGKILL.
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill_hard();
}

void RedisServer::kill_hard() {
    disconnect();
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // SIGKILL also ends a paused process, so this blocking wait returns, and it reaps the child so
    // that no zombie remains.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void RedisServer::pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void RedisServer::resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

std::string RedisServer::url(const std::string &name_space, const std::string &extra) const {
    return "redis://127.0.0.1:" + std::to_string(port_) + "/0?namespace=" + name_space + extra;
}

// The connection is opened on first use and kept for later calls. A failed connect or a missing
// reply closes it and yields an empty string, so the next call reconnects, for instance after a
// restart. Connecting and each reply are limited to 2 s, which also bounds a call to a paused
// server.
std::string RedisServer::command(const std::vector<std::string> &words) {
    if (!context_) {
        const timeval timeout{2, 0};
        context_ = redisConnectWithTimeout("127.0.0.1", port_, timeout);
        if (!context_ || context_->err) {
            disconnect();
            return "";
        }
        redisSetTimeout(context_, timeout);
    }
    std::vector<const char *> argv;
    std::vector<std::size_t> lengths;
    for (const std::string &w : words) {
        // Words are passed with explicit lengths, so spaces, NUL bytes and empty words reach the
        // server unchanged.
        argv.push_back(w.data());
        lengths.push_back(w.size());
    }
    auto *r = static_cast<redisReply *>(
        redisCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    if (!r) {
        disconnect();
        return "";
    }
    std::string text = reply_text(r);
    freeReplyObject(r);
    return text;
}

std::string RedisServer::command_as(const std::string &user, const std::string &password,
                                    const std::vector<std::string> &words) {
    // Setting the shared connection aside makes command() open a new one, so AUTH never changes
    // the user of the default connection. The temporary connection is closed before the old one is
    // put back. A refused AUTH gives an empty string.
    redisContext *saved = context_;
    context_ = nullptr;
    std::string text;
    if (command({"AUTH", user, password}) == "OK") text = command(words);
    disconnect();
    context_ = saved;
    return text;
}

std::string RedisServer::info_field(const std::string &section, const std::string &field) {
    const std::string info = command({"INFO", section});
    const std::string marker = field + ":";
    const std::size_t at = info.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t end = info.find_first_of("\r\n", at);
    // The value runs from after the colon to the line end. With at = 10, a marker of 4 characters
    // and end = 20, it is the 6 characters from 14. If no line end follows, substr() clamps the
    // huge count to the rest of the text.
    return info.substr(at + marker.size(), end - at - marker.size());
}

long long command_calls(RedisServer &server, const std::string &name) {
    const std::string stats = server.info_field("commandstats", "cmdstat_" + name);
    // An empty field counts as 0 calls, since commandstats lists a command only once it has been
    // called; -1 is for text of another form.
    if (!stats.starts_with("calls=")) return stats.empty() ? 0 : -1;
    // Skips the 6 characters of "calls="; atoll() stops at the comma, so "calls=12,usec=40" gives
    // 12.
    return std::atoll(stats.c_str() + 6);
}

namespace {

template <typename F>
F plugin_function(void *module, const char *name) {
    return reinterpret_cast<F>(dlsym(module, name));
}

// The action, run in the plug-in loaded where it is called.
AdminAnswer admin_here(const std::string &config, const std::string &action, const std::string &name_space) {
    void *module = dlopen(ROWPIPE_STORE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!module) return {-100, std::string("{\"error\":\"the plug-in cannot be loaded\"}")};
    auto open = plugin_function<decltype(&cstore_admin_open)>(module, "cstore_admin_open");
    auto answer_of = plugin_function<decltype(&cstore_admin_answer)>(module, "cstore_admin_answer");
    auto close_admin = plugin_function<decltype(&cstore_admin_close)>(module, "cstore_admin_close");
    // Actions without arguments of their own share one signature, so their function name is built
    // from the action: "show" calls cstore_admin_show.
    auto on_namespace = [&](const char *name) {
        return plugin_function<int (*)(cstore_admin *, const char *)>(module, name);
    };
    auto drop = plugin_function<decltype(&cstore_admin_drop)>(module, "cstore_admin_drop");
    auto install = plugin_function<decltype(&cstore_admin_install)>(module, "cstore_admin_install");
    cstore_admin *handle = nullptr;
    char error[512];
    int code = open(config.c_str(), nullptr, nullptr, nullptr, &handle, error, sizeof error);
    // A failed open reports through the error buffer, since there is no handle to ask for an
    // answer.
    if (code != CSTORE_OK) return {code, std::string("{\"error\":\"") + error + "\"}"};
    // An empty namespace is handed to the plug-in as a null pointer.
    const char *ns = name_space.empty() ? nullptr : name_space.c_str();
    if (action == "install") {
        code = install(handle);
    } else if (action == "drop" || action == "force-drop") {
        code = drop(handle, ns, action == "force-drop", 60);
    } else {
        code = on_namespace(("cstore_admin_" + action).c_str())(handle, ns);
    }
    // The answer is copied into a std::string before the handle it came from is closed.
    AdminAnswer answer{code, answer_of(handle)};
    close_admin(handle);
    return answer;
}

}  // namespace

AdminAnswer admin(const std::string &config, const std::string &action, const std::string &name_space) {
    // In a child of its own: a controller forked from this test later must
    // not find the plug-in mapped already.
    int fds[2];
    if (pipe(fds) != 0) return {-100, "{}"};
    const pid_t pid = fork();
    if (pid < 0) return {-100, "{}"};
    if (pid == 0) {
        close(fds[0]);
        const AdminAnswer answer = admin_here(config, action, name_space);
        // The message is the code, one blank, then the JSON, as in "0 {...}". The parent splits at
        // the first blank, so blanks within the JSON do no harm.
        const std::string text = std::to_string(answer.code) + " " + answer.json;
        std::size_t done = 0;
        // A pipe may accept only part of a long answer, so writing goes on from where the last
        // call ended.
        while (done < text.size()) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    // The parent must give up its own write end, or read() would never report end of file.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    // Waiting comes after the pipe is drained: a child blocked on a full pipe could not exit.
    waitpid(pid, nullptr, 0);
    const std::size_t blank = text.find(' ');
    // A child that died before writing leaves no blank, which is reported as -100.
    if (blank == std::string::npos) return {-100, "{}"};
    return {std::atoi(text.substr(0, blank).c_str()), text.substr(blank + 1)};
}

bool install_and_create(const std::string &config) {
    // The library is installed first, and create is not tried if that fails.
    return admin(config, "install").code == CSTORE_OK && admin(config, "create").code == CSTORE_OK;
}

}  // namespace store_test
