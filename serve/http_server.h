// The HTTP side of rowpipe serve: a libmicrohttpd daemon with every bound of
// the service (body, headers, connections, time per request) and a graceful
// stop. It knows nothing of rowpipe: each whole request goes to one handler.
//
// Why libmicrohttpd: its epoll daemon runs a small pool of threads, each
// polling many connections, so a slow or silent client holds one connection
// slot and never a worker thread; it bounds connections, header memory and
// idle time itself and can stop accepting while requests finish
// (MHD_quiesce_daemon). cpp-httplib, the other Debian candidate, blocks one
// pool thread per connection, so a handful of slow clients stall it.
#ifndef ROWPIPE_SERVE_HTTP_SERVER_H
#define ROWPIPE_SERVE_HTTP_SERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace rowpipe_serve {

struct HttpRequest {
    std::string method;
    std::string path;                          // without the query
    std::map<std::string, std::string> query;  // the last value of each name
    std::string authorization;                 // the Authorization header, or ""
    std::string body;
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string result;  // what the reply was, for metrics and the access log; not sent
};

struct HttpLimits {
    std::size_t max_body = 64 * 1024;       // larger bodies are answered 413
    std::size_t header_memory = 32 * 1024;  // per connection: request line, headers and read buffer
    unsigned connections = 1024;            // open connections at once; more wait unaccepted
    // Time for each whole request: from the connection's opening, or the
    // end of its previous response, to the last byte of the request. A
    // client that trickles or idles longer is disconnected.
    std::chrono::milliseconds request_timeout{10000};
    unsigned threads = 4;  // polling threads
};

// Called for every whole request, on one of the polling threads at once.
// Must not throw; a throw is answered 500.
using HttpHandler = std::function<HttpReply(const HttpRequest &)>;
// Called after each reply with its request and the time from the request's
// headers to the reply.
using HttpObserver = std::function<void(const HttpRequest &, const HttpReply &, std::chrono::nanoseconds)>;

class HttpServer {
public:
    // Listens on address (an IPv4 or IPv6 literal) and port (0: a free
    // one). Nothing, with error set, when it cannot.
    static std::unique_ptr<HttpServer> start(const std::string &address, int port, const HttpLimits &limits,
                                             HttpHandler handler, HttpObserver observer, std::string &error);
    ~HttpServer();  // stops at once: connections are closed
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    int port() const;

    // Stops accepting connections; requests under way go on, and every
    // later response closes its connection. Then waits up to wait for the
    // requests under way to be answered; false when some were not.
    bool stop_accepting_and_drain(std::chrono::milliseconds wait);

    struct State;

private:
    HttpServer() = default;
    std::unique_ptr<State> state_;
};

}  // namespace rowpipe_serve

#endif
