/*
 * Talks to Redis over a non-blocking TCP socket, with each wait bounded by a deadline that the
 * caller sets. A caller opens the connection, builds one string of commands with
 * append_session_start() or append_command(), and hands it to exchange() with the number of
 * replies it must bring. exchange() sends everything, then feeds what arrives to the hiredis
 * reader until that many replies are complete. A failure during the transfer closes the
 * connection, so the caller has to open it and start the session again.
 */
#include "../connection.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace rowpipe::store {
namespace {

// Milliseconds left before deadline, rounded up, at least 0.
int left_ms(Clock::time_point deadline) {
    // Rounding up keeps a wait of 0.4 ms at 1 instead of 0, which wait_for would take for a
    // deadline already passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for events or deadline passes.
Failure wait_for(int fd, short events, Clock::time_point deadline, std::string &error) {
    while (true) {
        const int ms = left_ms(deadline);
        // Checked on each pass, so a run of interrupted polls cannot stretch the wait past the
        // deadline. A timeout leaves error as it was; the caller words it.
        if (ms == 0) return Failure::kTimeout;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, ms);
        if (n > 0) return Failure::kNone;
        if (n == 0) return Failure::kTimeout;
        if (errno != EINTR) {
            error = std::strerror(errno);
            return Failure::kSystem;
        }
    }
}

Failure connect_one(const addrinfo *a, int &fd, Clock::time_point deadline, std::string &error) {
    // fd is handed out even when a later step fails: the caller closes it. Non-blocking mode is
    // what lets the connect, and later each send and recv, give way to a poll with a deadline.
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return Failure::kSystem;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = std::strerror(errno);
            return Failure::kRefused;
        }
        // A socket turns writable when the connect has ended, well or badly; SO_ERROR then tells
        // which.
        if (Failure f = wait_for(fd, POLLOUT, deadline, error); f != Failure::kNone) return f;
        int status = 0;
        socklen_t length = sizeof status;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length) != 0) status = errno;
        if (status != 0) {
            error = std::strerror(status);
            return Failure::kRefused;
        }
    }
    // A request is one small write that waits for its answer: Nagle's delay
    // would only hold it back.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Failure::kNone;
}

}  // namespace

// Lengths are counted in bytes, so a word may hold line ends or packed binary. Appending lets
// several commands travel in one write: {"GET", "k"} adds *2, $3, GET, $1, k, each ended by CR LF.
void append_command(std::string &request, const std::vector<std::string> &words) {
    request += '*';
    request += std::to_string(words.size());
    request += "\r\n";
    for (const std::string &w : words) {
        request += '$';
        request += std::to_string(w.size());
        request += "\r\n";
        request += w;
        request += "\r\n";
    }
}

// Returns the number of replies to wait for: 3 with a password and a database other than 0, 1 with
// neither. INFO comes last, so its reply is at count - 1.
std::size_t append_session_start(std::string &request, const std::string &user, const std::string &password, int db) {
    std::size_t count = 0;
    if (!password.empty()) {
        std::vector<std::string> auth{"AUTH"};
        if (!user.empty()) auth.push_back(user);
        auth.push_back(password);
        append_command(request, auth);
        // Wipes this copy only; the password is also in request, which the caller must wipe after
        // sending.
        std::fill(auth.back().begin(), auth.back().end(), '\0');
        ++count;
    }
    if (db != 0) {
        append_command(request, {"SELECT", std::to_string(db)});
        ++count;
    }
    append_command(request, {"INFO", "server"});
    return count + 1;
}

Connection::~Connection() { close(); }

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (reader_) redisReaderFree(reader_);
    reader_ = nullptr;
}

Failure Connection::open(const std::string &host, int port, Clock::time_point deadline, std::string &error) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0) {
        error = gai_strerror(code);
        return Failure::kRefused;
    }
    Failure result = Failure::kRefused;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        int fd = -1;
        result = connect_one(a, fd, deadline, error);
        if (result == Failure::kNone) {
            fd_ = fd;
            break;
        }
        if (fd >= 0) ::close(fd);
        // The addresses share one deadline, so none is left for the next.
        if (result == Failure::kTimeout) break;
    }
    freeaddrinfo(found);
    if (result != Failure::kNone) return result;
    reader_ = redisReaderCreate();
    if (!reader_) {
        close();
        error = "out of memory";
        return Failure::kSystem;
    }
    return Failure::kNone;
}

Failure Connection::exchange(const std::string &request, std::size_t count, std::vector<ReplyPtr> &replies,
                             Clock::time_point deadline, std::string &error) {
    replies.clear();
    if (fd_ < 0) {
        error = "not connected";
        return Failure::kClosed;
    }
    // Replies carry no request number and are matched by order alone. A connection left half read
    // would give the next request this one's late replies.
    const auto failed = [&](Failure f) {
        close();
        replies.clear();
        return f;
    };
    std::size_t done = 0;
    while (done < request.size()) {
        const ssize_t n = send(fd_, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Failure f = wait_for(fd_, POLLOUT, deadline, error); f != Failure::kNone) return failed(f);
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return failed(Failure::kClosed);
        error = std::strerror(errno);
        return failed(Failure::kSystem);
    }
    char buffer[16384];
    // The answer cannot be there yet: wait for it before the first read,
    // instead of a read that finds nothing.
    bool wait_first = true;
    while (replies.size() < count) {
        void *reply = nullptr;
        // A reply that is still incomplete comes back as REDIS_OK with a null pointer. An error
        // sent by the server is an ordinary reply here, for the caller to look at.
        if (redisReaderGetReply(reader_, &reply) != REDIS_OK) {
            error = reader_->errstr;
            return failed(Failure::kProtocol);
        }
        if (reply) {
            replies.emplace_back(static_cast<redisReply *>(reply));
            continue;
        }
        if (wait_first) {
            wait_first = false;
            if (Failure f = wait_for(fd_, POLLIN, deadline, error); f != Failure::kNone) return failed(f);
        }
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (redisReaderFeed(reader_, buffer, static_cast<std::size_t>(n)) != REDIS_OK) {
                error = reader_->errstr;
                return failed(Failure::kProtocol);
            }
            continue;
        }
        if (n == 0) return failed(Failure::kClosed);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Failure f = wait_for(fd_, POLLIN, deadline, error); f != Failure::kNone) return failed(f);
            continue;
        }
        if (errno == ECONNRESET) return failed(Failure::kClosed);
        error = std::strerror(errno);
        return failed(Failure::kSystem);
    }
    return Failure::kNone;
}

}  // namespace rowpipe::store
