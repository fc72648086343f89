// One connection to a Redis server, bounded by a deadline per exchange.
//
// hiredis's own blocking context bounds each socket read, not a request: a
// reply that trickles in one byte at a time within the timeout keeps it
// waiting without end, and every command is a write and a read of its own.
// Here a request is all of its commands in one write, and all of their
// replies are read, parsed by hiredis's reader, before one deadline. One
// implementation per platform (posix/connection.cc).
#ifndef ROWPIPE_STORE_CONNECTION_H
#define ROWPIPE_STORE_CONNECTION_H

#include <hiredis/hiredis.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace rowpipe::store {

using Clock = std::chrono::steady_clock;

struct ReplyFree {
    void operator()(redisReply *reply) const { freeReplyObject(reply); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyFree>;

// Appends one command, as the server reads it, to request.
void append_command(std::string &request, const std::vector<std::string> &words);

// Appends the commands that begin a session, and returns how many: AUTH
// (as user, when not empty) when password is not empty, SELECT db when db is
// not 0, then INFO server (the server's run_id and persistence). Wipes its
// own copy of the password; the one in request is the caller's to wipe
// once sent.
std::size_t append_session_start(std::string &request, const std::string &user, const std::string &password, int db);

enum class Failure {
    kNone,
    kTimeout,   // the deadline passed
    kClosed,    // the server closed the connection
    kRefused,   // connect: nothing listens, or the name does not resolve
    kProtocol,  // the reply is not Redis's protocol
    kSystem,    // any other failure of the system
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Connects to host:port (the name resolved by the system's resolver,
    // which the deadline does not bound). On failure the reason is in error.
    Failure open(const std::string &host, int port, Clock::time_point deadline, std::string &error);
    bool is_open() const { return fd_ >= 0; }
    void close();

    // Writes request, then reads count replies into replies. Any failure
    // closes the connection (its replies cannot be told apart any more).
    Failure exchange(const std::string &request, std::size_t count, std::vector<ReplyPtr> &replies,
                     Clock::time_point deadline, std::string &error);

private:
    int fd_ = -1;
    redisReader *reader_ = nullptr;
};

}  // namespace rowpipe::store

#endif
