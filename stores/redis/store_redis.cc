// The Redis cursor store: the cursor_store interface over hiredis. Every
// request is one EVALSHA of the cursor script, which applies the block rule
// inside the server, so that controllers sharing a namespace never get the
// same row.
#include <hiredis/hiredis.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cursor_script.h"
#include "cursor_store.h"
#include "osglue.h"
#include "store_config.h"

using rowpipe::store::StoreConfig;

namespace {

constexpr std::size_t kMaxPasswordLength = 4096;

// What a process remembers of a namespace for as long as it runs, whatever
// handles come and go: the highest request sequence it has seen, and whether
// the namespace is refused. Plain data, so nothing runs at load or unload.
struct NamespaceMemory {
    char id[400];
    long long sequence;
    bool refused;
};
constexpr std::size_t kRemembered = 64;
constinit NamespaceMemory remembered[kRemembered] = {};
constinit std::size_t remembered_count = 0;

NamespaceMemory *memory_of(const std::string &id) {
    for (std::size_t i = 0; i < remembered_count; ++i)
        if (id == remembered[i].id) return &remembered[i];
    if (remembered_count == kRemembered || id.size() >= sizeof remembered[0].id) return nullptr;
    NamespaceMemory &slot = remembered[remembered_count++];
    std::memcpy(slot.id, id.c_str(), id.size() + 1);
    return &slot;
}

struct Reply {
    redisReply *reply = nullptr;
    Reply() = default;
    explicit Reply(void *r) : reply(static_cast<redisReply *>(r)) {}
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    ~Reply() {
        if (reply) freeReplyObject(reply);
    }
    bool is_error() const { return reply && reply->type == REDIS_REPLY_ERROR; }
    std::string text() const { return reply && reply->str ? std::string(reply->str, reply->len) : std::string(); }
};

bool read_integer(const redisReply *r, long long &value) {
    if (!r || r->type != REDIS_REPLY_INTEGER) return false;
    value = r->integer;
    return true;
}

}  // namespace

struct cstore_handle {
    StoreConfig config;
    std::string password;
    std::string where;  // host:port, for texts
    std::string description;
    std::string meta_key;
    std::string sha;
    std::string error;
    redisContext *context = nullptr;
    NamespaceMemory *memory = nullptr;
    long long generation = 0;
    long long sequence = 0;  // the highest this handle has seen
    char owed = '0';         // '1' rewind owed, '2' join the newest generation
    bool took = false;       // took blocks since it joined its generation
    // Buffers of the request being sent, reused from one to the next.
    std::vector<std::string> words;
    std::vector<const char *> argv;
    std::vector<std::size_t> lengths;

    void disconnect() {
        if (context) redisFree(context);
        context = nullptr;
    }

    // Fails with text, dropping the connection when it is no longer usable.
    int fail(int code, std::string text) {
        error = std::move(text);
        if (context && context->err) disconnect();
        return code;
    }

    // The words, sent as one command.
    void *command(const std::vector<std::string> &list) {
        argv.clear();
        lengths.clear();
        for (const std::string &w : list) {
            argv.push_back(w.data());
            lengths.push_back(w.size());
        }
        return redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data());
    }

    std::string io_failure(const char *what) const {
        std::string text = std::string(what) + " on " + where + ": ";
        if (context && (context->err == REDIS_ERR_IO || context->err == REDIS_ERR_EOF) &&
            std::strstr(context->errstr, "temporarily unavailable") != nullptr) {
            text += "no answer within " + std::to_string(config.timeout_ms) + " ms";
        } else if (context && context->err == REDIS_ERR_EOF) {
            text += "the server closed the connection";
        } else if (context && context->errstr[0] != '\0') {
            text += context->errstr;
        } else {
            text += "no answer";
        }
        return text;
    }

    int connect();
    int call_script(Reply &reply);
    int run(const char *op, char mode, cstore_item *items, std::size_t count);
};

int cstore_handle::connect() {
    if (context) return CSTORE_OK;
    const timeval timeout{config.timeout_ms / 1000, (config.timeout_ms % 1000) * 1000};
    context = redisConnectWithTimeout(config.host.c_str(), config.port, timeout);
    if (!context) return fail(CSTORE_UNAVAILABLE, "cannot connect to " + where + ": out of memory");
    if (context->err) {
        std::string text = "cannot connect to " + where + ": " + context->errstr;
        disconnect();
        return fail(CSTORE_UNAVAILABLE, text);
    }
    // Every command from here on is bounded by the timeout.
    if (redisSetTimeout(context, timeout) != REDIS_OK) {
        disconnect();
        return fail(CSTORE_UNAVAILABLE, "cannot set the timeout on " + where);
    }
    if (!password.empty()) {
        std::vector<std::string> auth{"AUTH"};
        if (!config.user.empty()) auth.push_back(config.user);
        auth.push_back(password);
        Reply r(command(auth));
        auth.back().assign(auth.back().size(), '\0');
        if (!r.reply) return fail(CSTORE_UNAVAILABLE, io_failure("AUTH"));
        if (r.is_error()) {
            disconnect();
            // The server's reason names neither the password nor the user.
            return fail(CSTORE_UNAVAILABLE, "AUTH as " + (config.user.empty() ? "the default user" : config.user) +
                                                " refused by " + where + ": " + r.text());
        }
    }
    if (config.db != 0) {
        Reply r(command({"SELECT", std::to_string(config.db)}));
        if (!r.reply) return fail(CSTORE_UNAVAILABLE, io_failure("SELECT"));
        if (r.is_error()) {
            disconnect();
            return fail(CSTORE_UNAVAILABLE, "SELECT " + std::to_string(config.db) + " refused: " + r.text());
        }
    }
    if (!config.accept_no_persistence) {
        Reply r(command({"INFO", "persistence"}));
        if (!r.reply) return fail(CSTORE_UNAVAILABLE, io_failure("INFO persistence"));
        if (r.is_error()) {
            disconnect();
            return fail(CSTORE_UNAVAILABLE,
                        "INFO persistence refused (the store's durability cannot be checked): " + r.text());
        }
        if (r.text().find("aof_enabled:1") == std::string::npos) {
            disconnect();
            return fail(CSTORE_BAD_CONFIG, where +
                                               " keeps no append-only file (appendonly no): after a restart it would "
                                               "hand out rows again; turn appendonly on, or accept that with "
                                               "accept_no_persistence=yes");
        }
    }
    Reply r(command({"SCRIPT", "LOAD", rowpipe::store::kCursorScript}));
    if (!r.reply) return fail(CSTORE_UNAVAILABLE, io_failure("SCRIPT LOAD"));
    if (r.is_error() || r.reply->type != REDIS_REPLY_STRING) {
        disconnect();
        return fail(CSTORE_UNAVAILABLE, "SCRIPT LOAD refused: " + r.text());
    }
    sha = r.text();
    return CSTORE_OK;
}

// Sends words, whose second word is the script's SHA: known after connect.
int cstore_handle::call_script(Reply &reply) {
    if (int code = connect(); code != CSTORE_OK) return code;
    words[1] = sha;
    reply.reply = static_cast<redisReply *>(command(words));
    if (reply.reply && reply.is_error() && reply.text().starts_with("NOSCRIPT")) {
        // The server lost its script cache (a restart): load it again.
        freeReplyObject(reply.reply);
        reply.reply = nullptr;
        Reply loaded(command({"SCRIPT", "LOAD", rowpipe::store::kCursorScript}));
        if (!loaded.reply) return fail(CSTORE_UNAVAILABLE, io_failure("SCRIPT LOAD"));
        if (loaded.is_error()) return fail(CSTORE_UNAVAILABLE, "SCRIPT LOAD refused: " + loaded.text());
        sha = loaded.text();
        words[1] = sha;
        reply.reply = static_cast<redisReply *>(command(words));
    }
    if (!reply.reply) return fail(CSTORE_UNAVAILABLE, io_failure("the cursor script"));
    if (reply.is_error()) return fail(CSTORE_UNAVAILABLE, "the cursor script failed on " + where + ": " + reply.text());
    return CSTORE_OK;
}

int cstore_handle::run(const char *op, char mode, cstore_item *items, std::size_t count) {
    if (memory && memory->refused)
        return fail(CSTORE_REFUSED, "namespace " + config.name_space + " is refused: the store on " + where +
                                        " went back to an older state, and its rows may be handed out already");
    const long long seen = std::max(sequence, memory ? memory->sequence : 0);
    words.clear();
    words.reserve(5 + 5 * count);
    words.push_back("EVALSHA");
    words.push_back(sha);
    words.push_back(std::to_string(1 + count));
    words.push_back(meta_key);
    for (std::size_t i = 0; i < count; ++i)
        words.push_back(rowpipe::store::shared_cursor_key(config, items[i].first_row,
                                                          items[i].scope ? items[i].scope : "",
                                                          items[i].data_file ? items[i].data_file : ""));
    words.push_back(op);
    words.push_back(std::to_string(generation));
    words.push_back(std::to_string(seen));
    words.push_back(std::string(1, mode));
    for (std::size_t i = 0; i < count; ++i) {
        words.push_back(std::to_string(items[i].first_row));
        words.push_back(std::to_string(items[i].row_count));
        words.push_back(std::to_string(items[i].block_size));
        words.push_back(items[i].limit_to_rows ? "1" : "0");
    }
    Reply reply;
    if (int code = call_script(reply); code != CSTORE_OK) return code;

    const redisReply *r = reply.reply;
    long long status = 0, gen = 0, seq = 0;
    if (r->type != REDIS_REPLY_ARRAY || r->elements < 3 || !read_integer(r->element[0], status) ||
        !read_integer(r->element[1], gen) || !read_integer(r->element[2], seq))
        return fail(CSTORE_UNAVAILABLE, "the cursor script gave an unexpected answer");
    if (status == 2) {
        if (memory) memory->refused = true;
        return fail(CSTORE_REFUSED, "namespace " + config.name_space + " is refused: the store on " + where +
                                        " went back to an older state (request " + std::to_string(seq) +
                                        " after request " + std::to_string(seen) +
                                        "), and its rows may be handed out already");
    }
    sequence = std::max(sequence, seq);
    if (memory) memory->sequence = std::max(memory->sequence, seq);
    if (std::strcmp(op, "join") == 0) {
        generation = gen;
        return CSTORE_OK;
    }
    if (mode != '0') {
        generation = gen;
        owed = '0';
        took = false;
    }
    if (status == 1)
        return fail(CSTORE_REFUSED, "namespace " + config.name_space +
                                        " was rewound by another controller's IS_PIPE_Reset (generation " +
                                        std::to_string(gen) + "); this controller must call IS_PIPE_Reset first");
    if (r->elements != 3 + 3 * count) return fail(CSTORE_UNAVAILABLE, "the cursor script gave an unexpected answer");
    for (std::size_t i = 0; i < count; ++i) {
        long long answer = 0, start = 0, block = 0;
        if (!read_integer(r->element[3 + 3 * i], answer) || !read_integer(r->element[4 + 3 * i], start) ||
            !read_integer(r->element[5 + 3 * i], block) || answer < CSTORE_TAKEN || answer > CSTORE_ROW_COUNT)
            return fail(CSTORE_UNAVAILABLE, "the cursor script gave an unexpected answer");
        items[i].answer = static_cast<int>(answer);
        items[i].start_row = static_cast<int>(start);
        items[i].block = static_cast<int>(block);
    }
    if (count > 0) took = true;
    error.clear();
    return CSTORE_OK;
}

namespace {

void write_text(const std::string &text, char *out, std::size_t size) {
    if (!out || size == 0) return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

bool read_password(const StoreConfig &config, std::string &password, std::string &error) {
    if (!config.password_env.empty()) {
        char value[kMaxPasswordLength + 1];
        const long length = os_getenv(config.password_env.c_str(), value, sizeof value);
        if (length < 0) {
            error = "password_env: variable " + config.password_env + " is not set";
            return false;
        }
        if (static_cast<std::size_t>(length) >= sizeof value) {
            error = "password_env: variable " + config.password_env + " is longer than 4096 characters";
            return false;
        }
        password.assign(value, static_cast<std::size_t>(length));
        std::memset(value, 0, sizeof value);
    } else if (!config.password_file.empty()) {
        std::ifstream file(config.password_file, std::ios::binary);
        if (!file) {
            error = "password_file: " + config.password_file + " cannot be read";
            return false;
        }
        password.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (password.size() > kMaxPasswordLength) {
            error = "password_file: " + config.password_file + " is longer than 4096 bytes";
            return false;
        }
        // One line end after the password is the file's, not the password's.
        if (password.ends_with('\n')) password.pop_back();
        if (password.ends_with('\r')) password.pop_back();
    } else {
        return true;
    }
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

CSTORE_API int SVC_CALL cstore_open(const char *config, cstore_handle **store, char *error, size_t error_size) {
    if (store) *store = nullptr;
    write_text("", error, error_size);
    if (!config || !store) {
        write_text("no configuration", error, error_size);
        return CSTORE_BAD_CONFIG;
    }
    try {
        auto handle = std::make_unique<cstore_handle>();
        std::string reason;
        if (!rowpipe::store::parse_store_config(config, handle->config, reason)) {
            write_text("ROWPIPE_CURSOR_STORE: " + reason, error, error_size);
            return CSTORE_BAD_CONFIG;
        }
        const StoreConfig &c = handle->config;
        if (c.tls) {
            write_text(
                "ROWPIPE_CURSOR_STORE: rediss:// (TLS) is not available: this store was built with a hiredis "
                "without TLS; use redis:// over a trusted network or a TLS tunnel",
                error, error_size);
            return CSTORE_BAD_CONFIG;
        }
        if (!read_password(c, handle->password, reason)) {
            write_text("ROWPIPE_CURSOR_STORE: " + reason, error, error_size);
            return CSTORE_BAD_CONFIG;
        }
        const std::string host = c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host;
        handle->where = host + ":" + std::to_string(c.port);
        handle->description = "redis://" + (c.user.empty() ? std::string() : c.user + "@") + handle->where + "/" +
                              std::to_string(c.db) + " namespace " + c.name_space;
        handle->meta_key = rowpipe::store::namespace_key(c);
        handle->memory = memory_of(handle->where + "/" + std::to_string(c.db) + "/" + c.name_space);
        int code = handle->connect();
        if (code == CSTORE_OK) code = handle->run("join", '0', nullptr, 0);
        if (code != CSTORE_OK) {
            write_text(handle->error, error, error_size);
            return code;
        }
        *store = handle.release();
        return CSTORE_OK;
    } catch (const std::bad_alloc &) {
        write_text("out of memory", error, error_size);
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_take(cstore_handle *store, cstore_item *items, size_t count) {
    if (!store || (!items && count > 0)) return CSTORE_BAD_CONFIG;
    if (count == 0) return CSTORE_OK;
    try {
        return store->run("take", store->owed, items, count);
    } catch (const std::bad_alloc &) {
        store->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_rewind(cstore_handle *store) {
    if (!store) return CSTORE_BAD_CONFIG;
    // A controller that took nothing in its generation has nothing to give
    // back: it joins the newest generation, so that a controller that starts
    // and resets does not rewind the others' run.
    if (store->owed == '0') store->owed = store->took ? '1' : '2';
    try {
        return store->run("take", store->owed, nullptr, 0);
    } catch (const std::bad_alloc &) {
        store->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API void SVC_CALL cstore_close(cstore_handle *store) {
    if (!store) return;
    store->disconnect();
    std::fill(store->password.begin(), store->password.end(), '\0');
    delete store;
}

CSTORE_API const char *SVC_CALL cstore_last_error(const cstore_handle *store) {
    return store ? store->error.c_str() : "no store";
}

CSTORE_API const char *SVC_CALL cstore_describe(const cstore_handle *store) {
    return store ? store->description.c_str() : "";
}

}  // extern "C"
