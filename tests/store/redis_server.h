// A redis-server of a test's own: a free loopback port, its own directory,
// started and waited for, stopped by its pid. Linux only, like the store.
#ifndef ROWPIPE_TEST_REDIS_SERVER_H
#define ROWPIPE_TEST_REDIS_SERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

struct redisContext;

namespace store_test {

// The path of redis-server, or "" when it is not installed.
std::string redis_server_program();

class RedisServer {
public:
    struct Options {
        bool append_only = true;  // appendonly yes, appendfsync always
        std::vector<std::string> extra;
        int port = 0;                // 0: a free one
        bool until_loading = false;  // start() waits only until it answers, LOADING too
    };

    explicit RedisServer(const std::string &dir, Options options);
    explicit RedisServer(const std::string &dir) : RedisServer(dir, Options{}) {}
    ~RedisServer();
    RedisServer(const RedisServer &) = delete;
    RedisServer &operator=(const RedisServer &) = delete;

    // Starts the server and waits (up to 10 s) until it answers PING; the
    // port stays the same across restarts. False when it did not come up.
    bool start();
    // SIGTERM, then SIGKILL after 5 s; waits for the process.
    void stop();
    // SIGKILL and wait: a crash.
    void kill_hard();
    void pause();   // SIGSTOP
    void resume();  // SIGCONT
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    const std::string &dir() const { return dir_; }
    // "redis://127.0.0.1:PORT/0?namespace=NS" followed by extra options.
    std::string url(const std::string &name_space, const std::string &extra = "") const;

    // One command on a connection of the test's own (default user); the
    // reply as text: a status, string or error text, an integer in decimal,
    // or the elements of an array joined by '\n'.
    std::string command(const std::vector<std::string> &words);
    // One command on a new connection as user (AUTH user password first).
    std::string command_as(const std::string &user, const std::string &password, const std::vector<std::string> &words);
    // A field of INFO section, e.g. info_field("commandstats", "cmdstat_evalsha").
    std::string info_field(const std::string &section, const std::string &field);

private:
    std::string dir_;
    Options options_;
    int port_ = 0;
    pid_t pid_ = -1;
    redisContext *context_ = nullptr;
    void disconnect();
};

// The calls field of "cmdstat_NAME:calls=N,..." or -1.
long long command_calls(RedisServer &server, const std::string &name);

// An administration action of the store's plug-in (cursor_store.h's
// cstore_admin_ functions) as the default user: "install", "create",
// "drop", "force-drop", "show", "reset", "accept", "check". The code and the
// JSON answer.
struct AdminAnswer {
    int code;
    std::string json;
};
AdminAnswer admin(const std::string &config, const std::string &action, const std::string &name_space = "");

// Installs the function library and creates the namespace of url (as
// RedisServer::url gives it); false when either failed.
bool install_and_create(const std::string &config);

}  // namespace store_test

#endif
