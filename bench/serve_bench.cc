// rowpipe serve over keep-alive loopback HTTP, against an empty handler of
// the same HTTP server (the same libmicrohttpd daemon, limits and threads).
//
//   serve_bench empty-server [THREADS]   serves a fixed take-like answer on a
//                                        free port (printed) until SIGTERM
//   serve_bench load PORT PATH BODY CLIENTS SECONDS
//                                        CLIENTS connections, each sending one
//                                        request after another; prints
//                                        "p50_us p99_us requests_per_s errors"
//
// The load generator is a small client of its own rather than a general one:
// it sends the same prebuilt request on each connection and reads each
// answer by its Content-Length, so that its own cost stays small and fixed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "stop_signal.h"

namespace {

using Clock = std::chrono::steady_clock;

int empty_server(unsigned threads) {
    // Comes before the server starts because a new thread inherits the signal mask of the thread
    // that creates it.
    rowpipe_serve::block_stop_signals();
    rowpipe_serve::HttpLimits limits;
    limits.threads = threads;
    // The handler captures this by reference. It is declared before the server, so it is destroyed
    // after it.
    const std::string body =
        "{\"code\":4000,\"result\":\"IS_PIPE_OK\",\"rows\":{\"Id\":{\"first\":1,\"last\":1}},\"output\":\" "
        "\\\"-Id\\\" 1-1\"}\n";
    std::string error;
    // Port 0 lets the system pick a free port; port() below gives the one to print.
    auto server = rowpipe_serve::HttpServer::start(
        "127.0.0.1", 0, limits,
        [&body](const rowpipe_serve::HttpRequest &) {
            return rowpipe_serve::HttpReply{200, body, "application/json", "ok"};
        },
        nullptr, error);
    if (!server) {
        std::cerr << "serve_bench: " << error << '\n';
        return 1;
    }
    // endl flushes, so a script reading through a pipe gets the port while this process goes on
    // waiting.
    std::cout << "serve_bench: listening on http://127.0.0.1:" << server->port() << std::endl;
    rowpipe_serve::wait_for_stop_signal();
    server->stop_accepting_and_drain(std::chrono::seconds(5));
    return 0;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    // Without Nagle's algorithm a small request is not held back for an earlier acknowledgement,
    // which would add to the measured latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one answer; false when the connection failed or the status is not 200.
bool read_answer(int fd, std::string &buffer) {
    // Dropping the old bytes is right only while one request at a time is outstanding on a
    // connection.
    buffer.clear();
    std::size_t header_end = std::string::npos;
    std::size_t need = 0;
    char chunk[8192];
    while (true) {
        if (header_end == std::string::npos) {
            header_end = buffer.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                std::size_t at = buffer.find("Content-Length:");
                if (at == std::string::npos) at = buffer.find("content-length:");
                // A match past the blank line lies in the body and does not count as a header.
                if (at == std::string::npos || at > header_end) return false;
                // 15 is the length of "Content-Length:", and strtoul skips the space after it.
                // With the blank line at 100 and a length of 90, need is 100 + 4 + 90 = 194 bytes.
                need = header_end + 4 + std::strtoul(buffer.c_str() + at + 15, nullptr, 10);
            }
        }
        if (header_end != std::string::npos && buffer.size() >= need) break;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // 0 means the peer closed and -1 an error; either way the answer is incomplete.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return buffer.compare(0, 12, "HTTP/1.1 200") == 0;
}

int load(int port, const std::string &path, const std::string &body, int clients, double seconds) {
    // HTTP/1.1 keeps a connection open by default, so no Connection header is needed.
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Sized before any thread starts, so each thread appends to its own element without a lock.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<long> errors{0};
    std::barrier start(clients);
    auto warm = std::chrono::milliseconds(300);
    auto run = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            int fd = connect_to(port);
            // A client that failed to connect must arrive too, or the others would wait here
            // forever.
            start.arrive_and_wait();
            if (fd < 0) {
                ++errors;
                return;
            }
            // With SECONDS 2, requests begun from 0.3 s to 2.3 s are measured. One begun just
            // before the end is still finished and counted.
            Clock::time_point begin = Clock::now(), measure_from = begin + warm, end = measure_from + run;
            std::string answer;
            auto &mine = latencies[static_cast<std::size_t>(c)];
            while (true) {
                Clock::time_point t0 = Clock::now();
                if (t0 >= end) break;
                // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE
                // would end the whole process. A partial send counts as a failure.
                if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
                    !read_answer(fd, answer)) {
                    ++errors;
                    close(fd);
                    // The old stream may still hold part of an answer, so the next request needs a
                    // new connection. The failed request adds no latency, but errors count during
                    // the warm-up too.
                    fd = connect_to(port);
                    if (fd < 0) return;
                    continue;
                }
                if (t0 >= measure_from)
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            close(fd);
        });
    }
    for (std::thread &t : threads) t.join();
    std::vector<double> all;
    for (auto &l : latencies) all.insert(all.end(), l.begin(), l.end());
    if (all.empty()) {
        std::cerr << "serve_bench: no answer at all\n";
        return 1;
    }
    std::sort(all.begin(), all.end());
    // With 200 sorted samples, 0.99 picks index 198; min keeps the index inside the vector.
    auto at = [&all](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    std::printf("%.2f %.2f %.0f %ld\n", at(0.50), at(0.99), all.size() / seconds, errors.load());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "empty-server")
        return empty_server(args.size() > 1 ? static_cast<unsigned>(std::atoi(args[1].c_str())) : 4u);
    // The six include the word "load" itself; any other number falls through to the usage text.
    if (args.size() == 6 && args[0] == "load")
        return load(std::atoi(args[1].c_str()), args[2], args[3], std::atoi(args[4].c_str()),
                    std::atof(args[5].c_str()));
    std::cerr << "usage: serve_bench empty-server [THREADS] | serve_bench load PORT PATH BODY CLIENTS SECONDS\n";
    return 2;
}
