// libmicrohttpd's epoll daemon, with a watchdog of our own for the one bound
// it lacks: its connection timeout restarts with every byte received, so a
// client that sends a byte a second would keep a connection for ever.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "../http_server.h"

namespace rowpipe_serve {
namespace {

using Clock = std::chrono::steady_clock;

// One open connection as the watchdog sees it, guarded by State's mutex. The deadline has effect
// only while busy is false.
struct ConnectionEntry {
    int fd = -1;
    Clock::time_point deadline;
    bool busy = false;  // a request has reached the handler and is not answered yet
};

// Lives from the first call of answer for a request, which stores it in req_cls, to
// request_completed, which deletes it. Each one stands for one count in in_flight.
struct RequestContext {
    Clock::time_point started = Clock::now();
    std::string body;
    bool too_large = false;
};

}  // namespace

// Passed to the libmicrohttpd callbacks as cls, so it must outlive the daemon. The mutex guards
// connections, in_flight and stop_watchdog; closing is atomic because send reads it without the
// lock.
struct HttpServer::State {
    HttpLimits limits;
    HttpHandler handler;
    HttpObserver observer;
    MHD_Daemon *daemon = nullptr;
    std::string start_error;  // what the daemon logged while starting
    // Set once the daemon runs: its threads log from then on, while the
    // starting thread may still be writing daemon.
    std::atomic<bool> started{false};

    std::mutex mutex;
    std::condition_variable wake_watchdog;  // only to stop it: it looks every 100 ms
    std::condition_variable drained;        // in_flight fell to 0 while closing
    std::unordered_map<MHD_Connection *, ConnectionEntry> connections;
    int in_flight = 0;
    bool stop_watchdog = false;
    std::atomic<bool> closing{false};
    std::thread watchdog;

    // Runs on the watchdog thread and holds the mutex except while it waits, so no entry can be
    // erased between the deadline check and the shutdown. An overdue connection may last some 100
    // ms longer than its deadline.
    void watch() {
        std::unique_lock lock(mutex);
        while (!stop_watchdog) {
            wake_watchdog.wait_for(lock, std::chrono::milliseconds(100));
            Clock::time_point now = Clock::now();
            for (auto &[connection, entry] : connections) {
                if (entry.busy || now < entry.deadline) continue;
                // The daemon sees the end of the stream and closes the
                // connection itself; the entry leaves at its notification,
                // before the descriptor is closed, so fd is still ours.
                shutdown(entry.fd, SHUT_RDWR);
                // Keeps later passes from shutting the same connection down again before its entry
                // is erased.
                entry.deadline = Clock::time_point::max();
            }
        }
    }
};

namespace {

using State = HttpServer::State;

void log_message(void *cls, const char *format, va_list args) {
    auto *state = static_cast<State *>(cls);
    // Pairs with the release store in start. Once it is seen, start_error is no longer written
    // here, so start alone may use it.
    if (state->started.load(std::memory_order_acquire)) return;  // only the reasons a start fails are kept
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // Each message replaces the one before, so a failed start reports the last one logged.
    state->start_error = text;
    while (!state->start_error.empty() && (state->start_error.back() == '\n' || state->start_error.back() == '\r'))
        state->start_error.pop_back();
}

void notify_connection(void *cls, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code) {
    auto *state = static_cast<State *>(cls);
    std::lock_guard lock(state->mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        ConnectionEntry entry;
        entry.fd = info != nullptr ? info->connect_fd : -1;
        entry.deadline = Clock::now() + state->limits.request_timeout;
        // A connection without a descriptor gets no entry; the other callbacks therefore look
        // entries up with find and accept a miss.
        if (entry.fd >= 0) state->connections[connection] = entry;
    } else {
        state->connections.erase(connection);
    }
}

// The library calls this when a request ends, whether answered or broken off, which makes it the
// one place where in_flight falls.
void request_completed(void *cls, MHD_Connection *connection, void **req_cls, MHD_RequestTerminationCode) {
    auto *state = static_cast<State *>(cls);
    auto *context = static_cast<RequestContext *>(*req_cls);
    *req_cls = nullptr;
    // Without a context, answer never counted this request, so in_flight must stay as it is.
    if (context == nullptr) return;
    delete context;
    std::lock_guard lock(state->mutex);
    --state->in_flight;
    auto found = state->connections.find(connection);
    if (found != state->connections.end()) {
        found->second.busy = false;
        // A kept-alive connection gets a full request_timeout for its next request, counted from
        // now.
        found->second.deadline = Clock::now() + state->limits.request_timeout;
    }
    if (state->in_flight == 0 && state->closing.load()) state->drained.notify_all();
}

MHD_Result collect_value(void *cls, MHD_ValueKind, const char *key, const char *value) {
    auto *query = static_cast<std::map<std::string, std::string> *>(cls);
    // Assignment lets a later value of a repeated name win; a name without "=" has a null value
    // and is stored as "".
    if (key != nullptr) (*query)[key] = value != nullptr ? value : "";
    return MHD_YES;
}

MHD_Result send(State &state, MHD_Connection *connection, const HttpReply &reply) {
    // The library must copy the body, because reply is gone before the response has been sent in
    // full.
    MHD_Response *response = MHD_create_response_from_buffer(reply.body.size(), const_cast<char *>(reply.body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
    if (state.closing.load()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    // Gives up only our own reference; a queued response stays alive until the library has sent
    // it.
    MHD_destroy_response(response);
    return queued;
}

HttpReply too_large_reply(const State &state) {
    return {413,
            "{\"error\":\"body_too_large\",\"message\":\"the request body is larger than " +
                std::to_string(state.limits.max_body) + " bytes\"}",
            "application/json", "body_too_large"};
}

// Called several times for one request: first with the headers only, then once for each piece of
// the body, and at last with *upload_data_size at 0, when the reply is queued. The context in
// *req_cls tells the first call from the later ones.
MHD_Result answer(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *upload_data, size_t *upload_data_size, void **req_cls) {
    auto *state = static_cast<State *>(cls);
    auto *context = static_cast<RequestContext *>(*req_cls);
    if (context == nullptr) {
        // The nothrow form is used because no exception may pass through the C library that calls
        // this.
        context = new (std::nothrow) RequestContext;
        if (context == nullptr) return MHD_NO;
        *req_cls = context;
        {
            std::lock_guard lock(state->mutex);
            ++state->in_flight;
            auto found = state->connections.find(connection);
            // Takes the connection out of the watchdog's reach, so a slow handler is not cut off.
            if (found != state->connections.end()) found->second.busy = true;
        }
        // A declared length over the bound: a body up to 16 times the bound
        // is read and dropped, so that the client, still sending it, reads
        // the answer; a larger one is answered at once and the connection
        // closed, unread.
        const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // A chunked body declares no length and gives 0 here; its size is caught piece by piece
        // below.
        unsigned long long declared = length != nullptr ? std::strtoull(length, nullptr, 10) : 0;
        if (declared > state->limits.max_body) {
            context->too_large = true;
            // With the default bound of 65536 bytes, a declared 65537 to 1048576 is read and
            // dropped, and anything above is answered here.
            if (declared > 16 * static_cast<unsigned long long>(state->limits.max_body))
                return send(*state, connection, too_large_reply(*state));
        }
        return MHD_YES;
    }
    // Setting *upload_data_size to 0 tells the library that the piece was used up. Once too_large
    // is set, later pieces are dropped, so the kept body never exceeds max_body.
    if (*upload_data_size != 0) {
        if (!context->too_large) {
            if (context->body.size() + *upload_data_size > state->limits.max_body)
                context->too_large = true;
            else
                context->body.append(upload_data, *upload_data_size);
        }
        *upload_data_size = 0;
        // The body must be whole within the request's time, like the headers.
        std::lock_guard lock(state->mutex);
        auto found = state->connections.find(connection);
        // Clearing busy hands the connection back to the watchdog. Its deadline was set before
        // this request's headers arrived and has passed by now, so the next look shuts it down.
        if (found != state->connections.end() && Clock::now() - context->started > state->limits.request_timeout)
            found->second.busy = false;
        return MHD_YES;
    }

    HttpRequest request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect_value, &request.query);
    if (const char *auth = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION))
        request.authorization = auth;
    request.body = std::move(context->body);

    HttpReply reply;
    if (context->too_large) {
        reply = too_large_reply(*state);
    } else {
        // The handler sees only bodies within the bound, and what it throws becomes a 500 instead
        // of unwinding into the library.
        try {
            reply = state->handler(request);
        } catch (...) {
            reply = {500, "{\"error\":\"internal\",\"message\":\"the service failed to answer this request\"}",
                     "application/json", "internal"};
        }
    }
    if (state->observer) {
        try {
            // Runs before the reply is queued, so the time covers the body's arrival and the
            // handler but not the sending.
            state->observer(request, reply, Clock::now() - context->started);
        } catch (...) {
            // An access-log line that cannot be written loses nothing else.
        }
    }
    return send(*state, connection, reply);
}

// Tries IPv4 first, then IPv6, and fills storage for the one that fits. Host names fail both. port
// should lie in 0 to 65535, since the cast keeps only the low 16 bits.
bool parse_address(const std::string &address, int port, sockaddr_storage &storage, bool &ipv6) {
    std::memset(&storage, 0, sizeof storage);
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        ipv6 = false;
        return true;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    std::string bare = address;
    // Accepts the bracketed form too: "[::1]" becomes "::1".
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        ipv6 = true;
        return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::start(const std::string &address, int port, const HttpLimits &limits,
                                              HttpHandler handler, HttpObserver observer, std::string &error) {
    sockaddr_storage storage;
    bool ipv6 = false;
    if (!parse_address(address, port, storage, ipv6)) {
        error = "not an IP address to listen on: " + address + " (an IPv4 or IPv6 literal such as 127.0.0.1)";
        return nullptr;
    }
    std::unique_ptr<HttpServer> server(new HttpServer);
    server->state_ = std::make_unique<State>();
    State &state = *server->state_;
    state.limits = limits;
    state.handler = std::move(handler);
    state.observer = std::move(observer);

    // MHD_USE_ITC gives the polling threads a wake-up channel, which MHD_quiesce_daemon needs with
    // internal threads.
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG | MHD_USE_TURBO;
    if (ipv6) flags |= MHD_USE_IPv6;
    // The daemon's own idle timeout is a backstop behind the watchdog.
    auto idle_seconds =
        static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(limits.request_timeout).count() + 1);
    // A request_timeout of 10000 ms gives idle_seconds 11. The added second keeps the library's
    // limit behind the watchdog's and stops a timeout below one second from becoming 0, which
    // would mean no limit.
    MHD_OptionItem options[] = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&log_message), &state},
        {MHD_OPTION_SOCK_ADDR, 0, &storage},
        {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(std::max(1u, limits.threads)), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limits.connections), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(idle_seconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits.header_memory), nullptr},
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&notify_connection), &state},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&request_completed), &state},
        {MHD_OPTION_END, 0, nullptr},
    };
    // The port argument is 0 because MHD_OPTION_SOCK_ADDR carries the real port along with the
    // address.
    state.daemon =
        MHD_start_daemon(flags, 0, nullptr, nullptr, &answer, &state, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    // Returning destroys server; the destructor copes with a null daemon and a watchdog that was
    // never started.
    if (state.daemon == nullptr) {
        error = "cannot listen on " + address + " port " + std::to_string(port) +
                (state.start_error.empty() ? std::string() : ": " + state.start_error);
        return nullptr;
    }
    state.started.store(true, std::memory_order_release);
    // The reference stays good after server is returned, since State sits on the heap and the
    // destructor joins this thread before freeing it.
    state.watchdog = std::thread([&state] { state.watch(); });
    return server;
}

// The order matters: the watchdog is joined first, then the daemon is stopped. Stopping it still
// runs the callbacks that use State, so state_ is freed only afterwards.
HttpServer::~HttpServer() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stop_watchdog = true;
        state_->wake_watchdog.notify_all();
    }
    if (state_->watchdog.joinable()) state_->watchdog.join();
    if (state_->daemon != nullptr) MHD_stop_daemon(state_->daemon);
}

// Asks the daemon for the port it is bound to, which gives the real number when start was given 0.
int HttpServer::port() const {
    const MHD_DaemonInfo *info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

bool HttpServer::stop_accepting_and_drain(std::chrono::milliseconds wait) {
    // Set before the mutex is taken: a request that ends earlier has already lowered in_flight
    // when the wait first checks it, and one that ends later sees closing and notifies. No wake-up
    // is lost.
    state_->closing = true;
    MHD_socket listener = MHD_quiesce_daemon(state_->daemon);
    // After quiescing, the daemon leaves the listening socket to its caller, so it is closed here.
    if (listener != MHD_INVALID_SOCKET) close(listener);
    std::unique_lock lock(state_->mutex);
    // Returns at once when nothing is in flight. Idle connections, and those still sending
    // headers, are not counted.
    return state_->drained.wait_for(lock, wait, [this] { return state_->in_flight == 0; });
}

}  // namespace rowpipe_serve
