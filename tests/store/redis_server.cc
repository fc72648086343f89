#include "redis_server.h"

#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace store_test {
namespace {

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
            return r->str ? std::string(r->str, r->len) : "";
    }
}

}  // namespace

std::string redis_server_program() {
    for (const char *candidate : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"})
        if (access(candidate, X_OK) == 0) return candidate;
    return "";
}

RedisServer::RedisServer(const std::string &dir, Options options) : dir_(dir), options_(std::move(options)) {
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
        const bool first_start = port_ == 0;
        if (first_start) port_ = free_loopback_port();
        if (port_ == 0) return false;
        std::vector<std::string> args{
            program, "--port",    std::to_string(port_), "--bind",       "127.0.0.1",
            "--dir", dir_,        "--daemonize",         "no",           "--save",
            "",      "--logfile", dir_ + "/redis.log",   "--appendonly", options_.append_only ? "yes" : "no"};
        if (options_.append_only) args.insert(args.end(), {"--appendfsync", "always"});
        args.insert(args.end(), options_.extra.begin(), options_.extra.end());
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            execv(argv[0], argv.data());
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
            if (command({"PING"}) == "PONG") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {  // never answered
            stop();
            return false;
        }
        if (!first_start) return false;  // a restart keeps its port
        port_ = 0;
    }
    return false;
}

void RedisServer::stop() {
    disconnect();
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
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

std::string RedisServer::info_field(const std::string &section, const std::string &field) {
    const std::string info = command({"INFO", section});
    const std::string marker = field + ":";
    const std::size_t at = info.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t end = info.find_first_of("\r\n", at);
    return info.substr(at + marker.size(), end - at - marker.size());
}

long long command_calls(RedisServer &server, const std::string &name) {
    const std::string stats = server.info_field("commandstats", "cmdstat_" + name);
    if (!stats.starts_with("calls=")) return stats.empty() ? 0 : -1;
    return std::atoll(stats.c_str() + 6);
}

}  // namespace store_test
