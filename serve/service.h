// The rowpipe side of rowpipe serve: the endpoints over the loaded library.
//
// The library takes one caller at a time, and the HTTP server answers on
// several threads, so every call into the library (and into its script
// service) is made under one lock, held only for the call itself: JSON is
// read before and written after it.
#ifndef ROWPIPE_SERVE_SERVICE_H
#define ROWPIPE_SERVE_SERVICE_H

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_server.h"
#include "library.h"
#include "metrics.h"
#include "record_values.h"
#include "scripts.h"

namespace rowpipe_serve {

struct ServiceOptions {
    bool limit_to_rows = true;         // IS_PIPE_FLAG_LIMIT_TO_ROWS
    bool store = false;                // a cursor store is configured: a memory failure is the store's
    std::optional<std::string> token;  // every endpoint but /healthz asks for it
    std::string program;               // this program, which runs `check` for /v1/check
    std::chrono::milliseconds check_timeout{60000};
};

// The HTTP status of a library result: 200 for success and the two
// warnings, 409 out of rows, 503 a store outage, 500 anything else.
int status_of(int code, bool store);

class Service {
public:
    Service(const rowpipe_examine::Library &library, std::vector<ScriptSpec> scripts, ServiceOptions options);
    ~Service();  // closes the library when open
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Opens the library and has it read every script; false, with error
    // leading with the cause, when the library does not open or a script
    // cannot be described. A catalog failure is only a note.
    bool open(std::string &error, std::string &note);
    // Closes the library (and so its store connection); once.
    void close();

    // Answers one request; safe on any thread.
    HttpReply handle(const HttpRequest &request);
    // Counts an answered request in the metrics.
    void observe(const HttpRequest &request, const HttpReply &reply, std::chrono::nanoseconds took);

private:
    struct Parameter {
        std::string name;
        std::string data_file;  // "" for a parameter that is not drawn from a file
        int delimiter = ',';
        bool header = false;
    };
    struct Script {
        ScriptSpec spec;
        std::vector<Parameter> parameters;
    };

    const Script *find(const std::string &name) const;
    static const Parameter *parameter(const Script &script, const std::string &name);
    HttpReply take(const HttpRequest &request);
    HttpReply iterations(const HttpRequest &request);
    HttpReply unique(const HttpRequest &request);
    HttpReply reset(const HttpRequest &request);
    HttpReply check(const HttpRequest &request);
    HttpReply health() const;
    HttpReply library_failure(int code, const std::string &message) const;

    const rowpipe_examine::Library &library_;
    std::vector<Script> scripts_;
    ServiceOptions options_;
    Metrics metrics_;

    std::mutex library_lock_;  // every call into the library
    bool open_ = false;
    std::vector<char> output_;  // room for the largest script's output
    std::optional<RecordValues> values_;

    std::mutex check_lock_;  // one dry run at a time; the others are refused
};

}  // namespace rowpipe_serve

#endif
