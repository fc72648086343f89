// The administration of a Redis cursor store (cursor_store.h's cstore_admin_
// functions): what an operator runs with rights that no tenant has, on a
// connection of its own. Each action answers a JSON object for the tools.
#include "store_admin.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "connection.h"
#include "cursor_library.h"
#include "cursor_store.h"
#include "store_packing.h"

using nlohmann::json;
using rowpipe::store::Clock;
using rowpipe::store::Failure;
using rowpipe::store::ReplyPtr;
using rowpipe::store::StoreConfig;
namespace store = rowpipe::store;

namespace {

// An admin's action waits longer than a vuser's request: loading the
// function library compiles it.
constexpr int kAdminTimeoutMs = 5000;

// What the tenant's ACL must allow, and what it must refuse; the key words
// are the namespace's key and another namespace's.
struct RightProbe {
    // Label of the check in the answer, after "rights: ".
    const char *name;
    std::vector<std::string> command;  // "KEY" and "OTHER" are replaced
    // The outcome wanted; a right too many fails the check just as a missing one does.
    bool allowed;
};
// These go through ACL DRYRUN, which tests a user's rights without running the command, so
// FLUSHALL and FUNCTION DELETE can stand here. Both HMGET and HSET are needed beside FCALL because
// the library's function calls them with the tenant's rights.
const RightProbe kRightProbes[] = {
    {"fcall", {"FCALL", "rowpipe_take", "1", "KEY"}, true},
    {"info", {"INFO", "server"}, true},
    {"another namespace", {"FCALL", "rowpipe_take", "1", "OTHER"}, false},
    {"arbitrary Lua (EVAL)", {"EVAL", "return 1", "0"}, false},
    {"SCRIPT LOAD", {"SCRIPT", "LOAD", "return 1"}, false},
    {"FUNCTION LOAD", {"FUNCTION", "LOAD", "#!lua name=x\n"}, false},
    {"FUNCTION DELETE", {"FUNCTION", "DELETE", "rowpipe"}, false},
    {"hmget", {"HMGET", "KEY", "m"}, true},
    {"hset", {"HSET", "KEY", "m", "x"}, true},
    {"another namespace's hash", {"HSET", "OTHER", "m", "x"}, false},
    {"FLUSHALL", {"FLUSHALL"}, false},
    {"KEYS", {"KEYS", "*"}, false},
    {"CONFIG", {"CONFIG", "GET", "*"}, false},
};

// The default branch takes kDurabilityNone and also a value this build does not know, which is
// thus described as the weakest case. restart_loses() does the same.
const char *durability_name(int durability) {
    switch (durability) {
        case store::kDurabilityAlways:
            return "appendfsync always";
        case store::kDurabilityEverySec:
            return "appendfsync everysec";
        default:
            return "no append-only file";
    }
}

const char *restart_loses(int durability) {
    switch (durability) {
        case store::kDurabilityAlways:
            return "nothing acknowledged";
        case store::kDurabilityEverySec:
            return "acknowledged writes (about the last second)";
        default:
            return "every write since the last snapshot";
    }
}

// Uses the length and not a terminating zero, so packed values such as the meta field come through
// whole. A reply without text (nil, integer, array) gives an empty string; where that matters, the
// caller tests the type first.
std::string reply_text(const redisReply *r) { return r && r->str ? std::string(r->str, r->len) : std::string(); }

// JSON text of an answer. Names of data files and scopes are single-byte
// texts in any encoding, and a server's error may hold any byte: what is
// not UTF-8 becomes U+FFFD rather than failing the answer.
std::string json_text(const json &object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// One administrator's session. The connection is opened by the first exchange() that finds it
// closed, and replies holds just the latest exchange, so a pointer into it is stale once another
// command is sent. That includes library(), which sends one itself. An action leaves its JSON in
// answer and the reason of a failure in error.
struct cstore_admin {
    StoreConfig config;
    std::string user, password, where, run_id, answer, error;
    store::Connection connection;
    std::vector<ReplyPtr> replies;

    // Sends the commands in one write and reads their replies.
    bool exchange(const std::vector<std::vector<std::string>> &commands) {
        std::string request;
        for (const auto &c : commands) store::append_command(request, c);
        std::string reason;
        // One deadline covers the connect, the session start and the commands together. The
        // configured timeout can only lengthen it: 1000 ms still gives 5000, 8000 gives 8000.
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(kAdminTimeoutMs, config.timeout_ms));
        // Also the way back after a failure: the failed exchange closed the connection, so the
        // next action logs in afresh and reads the run_id again, which may differ by then.
        if (!connection.is_open()) {
            if (Failure f = connection.open(config.host, config.port, deadline, reason); f != Failure::kNone) {
                error = "cannot connect to " + where + ": " + (f == Failure::kTimeout ? "no answer" : reason);
                return false;
            }
            std::string hello;
            const std::size_t count = store::append_session_start(hello, user, password, config.db);
            const Failure f = connection.exchange(hello, count, replies, deadline, reason);
            // Done before the result is looked at, so the password is overwritten on the failure
            // path too.
            std::fill(hello.begin(), hello.end(), '\0');
            if (f != Failure::kNone) {
                error = "no answer from " + where + ": " + reason;
                return false;
            }
            // Looks at every reply but the last, which is INFO's. With a password, reply 0 belongs
            // to AUTH and a possible reply 1 to SELECT; without one, reply 0 can only be SELECT's,
            // hence the test of the password in the message.
            for (std::size_t i = 0; i + 1 < count; ++i) {
                if (replies[i]->type == REDIS_REPLY_ERROR) {
                    error = (i == 0 && !password.empty() ? "AUTH as " + (user.empty() ? "the default user" : user) +
                                                               " refused by " + where + ": "
                                                         : "SELECT refused by " + where + ": ") +
                            reply_text(replies[i].get());
                    // Left open, the connection would make the next exchange() skip the session
                    // start and run its commands as the wrong user or in the wrong database.
                    connection.close();
                    return false;
                }
            }
            const std::string info = reply_text(replies[count - 1].get());
            const std::size_t at = info.find("run_id:");
            // An error reply has text as well, so the type is tested besides the search. Without a
            // run_id, a restart of the server could not be told and reset or accept would have
            // nothing to store.
            if (replies[count - 1]->type != REDIS_REPLY_STRING || at == std::string::npos) {
                error = "INFO server refused by " + where + ": " + info;
                connection.close();
                return false;
            }
            // Takes what stands between the 7 characters of "run_id:" and the line's end. With the
            // label at 40 and the CR at 51, the length is 51 - 40 - 7 = 4. If no line end follows,
            // substr stops at the end of the text.
            run_id = info.substr(at + 7, info.find_first_of("\r\n", at) - at - 7);
        }
        // True from here means that as many replies arrived as commands were sent, not that the
        // server accepted them. The callers check the type of each reply they rely on.
        if (connection.exchange(request, commands.size(), replies, deadline, reason) != Failure::kNone) {
            error = "no answer from " + where + ": " + reason;
            return false;
        }
        return true;
    }

    // Puts error into the object for any code but CSTORE_OK, so a text left over from an earlier
    // step does not show up in a success. The code is passed through to let an action end with one
    // return.
    int finish(int code, json object) {
        if (code != CSTORE_OK) object["error"] = error;
        answer = json_text(object);
        return code;
    }

    // Takes text by value because callers pass admin->error itself: the copy is made before error
    // is assigned. What object already holds, such as the namespace, stays in the answer beside
    // the error.
    int failed(int code, std::string text, json object = json::object()) {
        error = std::move(text);
        return finish(code, std::move(object));
    }

    // A null or empty name stands for the configured namespace, by the same rule as name_of(), so
    // the key used and the name reported agree. "load" gives "rowpipe:load:cursors".
    std::string key_of(const char *name_space) const {
        return "rowpipe:" + std::string(name_space && *name_space ? name_space : config.name_space.c_str()) +
               ":cursors";
    }
    std::string name_of(const char *name_space) const {
        return name_space && *name_space ? name_space : config.name_space;
    }
    bool name_ok(const char *name_space) {
        // Judges the name after the configured default has been filled in, so a call without a
        // name is refused too if the default does not pass.
        if (store::is_safe_namespace(name_of(name_space))) return true;
        error = "a namespace is 1 to 64 characters of A-Z, a-z, 0-9, '_', '-', '.'";
        return false;
    }

    // The installed library's version and durability; false when none is.
    bool library(long long &version, long long &durability) {
        // False has several causes: no connection, no such function, or an answer of another
        // shape; error tells them apart. Callers that treat it as "not installed" still have the
        // reason at hand.
        if (!exchange({{"FCALL", "rowpipe_version", "0"}})) return false;
        const redisReply *r = replies[0].get();
        // rowpipe_version returns an array of two integers, version then durability. Both types
        // are checked before integer is read, as that member has no meaning in other replies.
        if (r->type != REDIS_REPLY_ARRAY || r->elements != 2 || r->element[0]->type != REDIS_REPLY_INTEGER ||
            r->element[1]->type != REDIS_REPLY_INTEGER) {
            error = r->type == REDIS_REPLY_ERROR ? reply_text(r) : "rowpipe_version gave an unexpected answer";
            return false;
        }
        version = r->element[0]->integer;
        durability = r->element[1]->integer;
        return true;
    }

    int show(const char *name_space, json &out);
};

namespace {

// Reads the namespace's hash into out; CSTORE_REFUSED when it is absent.
int read_namespace(cstore_admin &admin, const std::string &key, json &out, store::Meta &meta) {
    // One HGETALL gives a single consistent picture of the hash. It is walked twice because a hash
    // has no promised field order: the meta may come after the groups, and its generation decides
    // which entries count.
    if (!admin.exchange({{"HGETALL", key}})) return CSTORE_UNAVAILABLE;
    const redisReply *r = admin.replies[0].get();
    // An error reply lands here, for instance when the key holds another type. A missing key does
    // not: it comes as an empty array and is handled next.
    if (r->type != REDIS_REPLY_ARRAY) {
        admin.error = reply_text(r);
        return CSTORE_UNAVAILABLE;
    }
    if (r->elements == 0) {
        admin.error = "namespace " + out.value("namespace", std::string()) + " does not exist on " + admin.where;
        return CSTORE_REFUSED;
    }
    std::string id, rid;
    bool has_meta = false;
    json cursors = json::array();
    for (std::size_t i = 0; i + 1 < r->elements; i += 2) {
        const std::string field = reply_text(r->element[i]), value = reply_text(r->element[i + 1]);
        if (field == "m") {
            has_meta = store::unpack_meta(value, meta);
        } else if (field == "id") {
            id = value;
        } else if (field == "rid") {
            rid = value;
        }
    }
    // Still CSTORE_OK, because the namespace was found and the caller can show why it is refused.
    // The groups are not read, as their format depends on the layout; "cursors" is therefore
    // absent from out on this path.
    if (!has_meta || meta.layout != store::kLayoutVersion) {
        out["layout"] = has_meta ? meta.layout : 1;
        out["refused"] = "made by an earlier rowpipe in another stored layout";
        return CSTORE_OK;
    }
    for (std::size_t i = 0; i + 1 < r->elements; i += 2) {
        const std::string field = reply_text(r->element[i]);
        std::string scope, file;
        // Passes over m, id and rid, which were dealt with in the first walk.
        if (!store::read_group_field(field, scope, file)) continue;
        std::vector<store::Entry> entries;
        if (!store::unpack_entries(reply_text(r->element[i + 1]), entries)) {
            // One unreadable group is listed and the others are still shown.
            out["corrupt"].push_back(field);
            continue;
        }
        // The library packs entries in the order of Lua's pairs(), which is arbitrary; sorting
        // makes the same state print the same way.
        std::sort(entries.begin(), entries.end(),
                  [](const store::Entry &a, const store::Entry &b) { return a.first_row < b.first_row; });
        for (const store::Entry &e : entries) {
            if (e.generation != meta.generation) continue;  // rewound: starts again at its first row
            json c = {{"scope", scope},
                      {"file", file},
                      {"first_row", e.first_row},
                      {"next_row", e.next_row},
                      {"row_count", e.row_count}};
            // A negative row count means the file's length is not known, so null is shown. With
            // first row 2, 10 rows and next row 9, 2 + 10 - 9 = 3 are left. A take without the row
            // limit may move past the last row: next row 15 would give -3, shown as 0. The sum is
            // made in long long, since a first row and a count near the int limit would overflow.
            c["rows_left"] =
                e.row_count < 0
                    ? json(nullptr)
                    : json(std::max<long long>(0, static_cast<long long>(e.first_row) + e.row_count - e.next_row));
            cursors.push_back(c);
        }
    }
    // The stored identity is "TOKEN TIME". If there is no blank, find gives npos, substr then
    // takes the whole text as the token and the creation time is reported as 0.
    const std::size_t blank = id.find(' ');
    out["layout"] = meta.layout;
    out["token"] = id.substr(0, blank);
    out["created"] = blank == std::string::npos ? 0 : std::atoll(id.c_str() + blank + 1);
    out["key"] = meta.key_mode == store::kKeyByPath ? "path" : "name";
    out["generation"] = meta.generation;
    out["sequence"] = meta.sequence;
    out["last_used"] = meta.used;
    out["last_run_id"] = rid;
    out["cursors"] = cursors;
    long long version = 0, durability = 0;
    // This sends a command and so replaces admin.replies: r must not be read below this line. If
    // the library does not answer, the durability is unknown and a changed run_id is reported as a
    // refusal.
    const bool installed = admin.library(version, durability);
    // Same order as the library's own checks: the stored state comes before the run_id, so the
    // reason shown is the one a controller would meet first.
    if (meta.state == store::kStateWentBack) {
        out["refused"] = "the store went back to an older state (rowpipe store reset starts a new run)";
    } else if (rid != admin.run_id && !(installed && durability == store::kDurabilityAlways)) {
        out["refused"] =
            "the server restarted since the last write, which its persistence may have lost "
            "(rowpipe store check --accept-restart)";
    } else {
        out["refused"] = nullptr;
    }
    return CSTORE_OK;
}

// Rewrites the namespace's meta and run_id atomically, as change says.
template <typename Change>
int rewrite(cstore_admin &admin, const std::string &key, bool set_run_id, Change change) {
    // Optimistic locking: WATCH makes EXEC do nothing if the key changes after it, so a
    // controller's request in between cannot be overwritten by the older meta read here. WATCH
    // belongs to the connection, and a failed exchange closes that connection, which is why each
    // failure ends the action instead of going on.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!admin.exchange({{"WATCH", key}, {"HGET", key, "m"}})) return CSTORE_UNAVAILABLE;
        store::Meta meta;
        if (admin.replies[1]->type != REDIS_REPLY_STRING ||
            !store::unpack_meta(reply_text(admin.replies[1].get()), meta) || meta.layout != store::kLayoutVersion) {
            // Told apart before UNWATCH's exchange replaces the replies.
            const bool absent = admin.replies[1]->type == REDIS_REPLY_NIL;
            // The connection stays open after this return, and without UNWATCH the watch would
            // last into the next action's transaction. The message is set afterwards because a
            // failing exchange writes its own text into error.
            admin.exchange({{"UNWATCH"}});
            admin.error = absent ? "the namespace does not exist on " + admin.where
                                 : "the namespace is not of this rowpipe's layout";
            return CSTORE_REFUSED;
        }
        // Works on a meta read anew in each attempt, so a change such as "add 1" is applied once
        // however often the loop runs.
        change(meta);
        // Touches m and perhaps rid; the groups' fields stay in the hash as they are.
        std::vector<std::string> hset{"HSET", key, "m", store::pack_meta(meta)};
        if (set_run_id) hset.insert(hset.end(), {"rid", admin.run_id});
        if (!admin.exchange({{"MULTI"}, hset, {"EXEC"}})) return CSTORE_UNAVAILABLE;
        // Replies 0 and 1 only say that the transaction began and that HSET was queued. The
        // outcome is in EXEC's.
        const redisReply &exec = *admin.replies[2];
        if (exec.type == REDIS_REPLY_ARRAY) return CSTORE_OK;
        if (exec.type != REDIS_REPLY_NIL) {  // refused (EXECABORT, a missing right): no retry mends that
            admin.error = "the server refused the change: " + reply_text(&exec);
            return CSTORE_REFUSED;
        }
        // EXEC answered nil: a controller wrote in between; read again.
    }
    admin.error = "the namespace kept changing under this action; try again";
    return CSTORE_UNAVAILABLE;
}

}  // namespace

extern "C" {

CSTORE_API int SVC_CALL cstore_admin_open(const char *config, const char *admin_user, const char *password_file,
                                          const char *password_env, cstore_admin **admin_out, char *error,
                                          size_t error_size) {
    // Cuts the text to fit: with error_size 8, seven characters and the terminating zero are
    // written. A null buffer or a size of 0 writes nothing, so a caller may do without the
    // message.
    const auto write = [&](const std::string &text) {
        if (!error || error_size == 0) return;
        const std::size_t length = std::min(text.size(), error_size - 1);
        std::memcpy(error, text.data(), length);
        error[length] = '\0';
    };
    // Set before anything can fail, so the caller finds null and not an old pointer after each
    // failure.
    if (admin_out) *admin_out = nullptr;
    write("");
    if (!admin_out) return CSTORE_BAD_CONFIG;
    try {
        auto admin = std::make_unique<cstore_admin>();
        std::string reason;
        if (!store::read_config(config, admin->config, reason, false)) {
            write(reason);
            return CSTORE_BAD_CONFIG;
        }
        // Naming any one of the three switches to the admin's login, and nothing is then filled in
        // from the configuration: a user without a password file or variable does not borrow the
        // tenant's password.
        const bool own =
            (!admin_user || !*admin_user) && (!password_file || !*password_file) && (!password_env || !*password_env);
        if (own) {
            // No admin named: the configuration's own user, as a controller.
            admin->user = admin->config.user;
            if (!store::read_password(admin->config.password_file, admin->config.password_env, admin->password,
                                      reason)) {
                write(reason);
                return CSTORE_BAD_CONFIG;
            }
        } else {
            admin->user = admin_user ? admin_user : "";
            if (password_file && *password_file && password_env && *password_env) {
                write("an admin's password comes from a file or a variable, not both");
                return CSTORE_BAD_CONFIG;
            }
            if (!store::read_password(password_file ? password_file : "", password_env ? password_env : "",
                                      admin->password, reason)) {
                write("admin " + reason);
                return CSTORE_BAD_CONFIG;
            }
        }
        // Must precede the first exchange, whose messages name the server by it.
        admin->where = store::where_of(admin->config);
        // Sent for what exchange() does on the way: it connects, logs in, selects the database and
        // reads the run_id. A wrong password thus shows up here, and no handle is given out.
        if (!admin->exchange({{"PING"}})) {
            write(admin->error);
            return CSTORE_UNAVAILABLE;
        }
        *admin_out = admin.release();
        return CSTORE_OK;
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        write("out of memory");
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_admin_install(cstore_admin *admin) {
    if (!admin) return CSTORE_BAD_CONFIG;
    try {
        json out = {{"server", admin->where}, {"library", "rowpipe"}, {"version", store::kLibraryVersion}};
        long long before = 0, unused = 0;
        // Null when no version could be read, whatever the cause. That does not stop the install;
        // if the server cannot be reached, the next exchange reports it.
        out["previous_version"] = admin->library(before, unused) ? json(before) : json(nullptr);
        if (!admin->exchange({{"CONFIG", "GET", "appendonly"}, {"CONFIG", "GET", "appendfsync"}}))
            return admin->failed(CSTORE_UNAVAILABLE, admin->error, out);
        const redisReply *aof = admin->replies[0].get(), *fsync = admin->replies[1].get();
        // CONFIG GET of one setting answers an array of its name and value, so the value is
        // element 1. A user without the right gets an error reply instead.
        if (aof->type != REDIS_REPLY_ARRAY || aof->elements != 2 || fsync->type != REDIS_REPLY_ARRAY ||
            fsync->elements != 2)
            return admin->failed(
                CSTORE_UNAVAILABLE,
                "CONFIG GET refused by " + admin->where + " (install needs an admin's rights): " + reply_text(aof),
                out);
        const std::string appendonly = reply_text(aof->element[1]), appendfsync = reply_text(fsync->element[1]);
        // appendfsync counts only while the append-only file is on: appendonly "no" with
        // appendfsync "always" is still kDurabilityNone. The settings "everysec" and "no" both
        // become kDurabilityEverySec.
        const int durability = appendonly != "yes"       ? store::kDurabilityNone
                               : appendfsync == "always" ? store::kDurabilityAlways
                                                         : store::kDurabilityEverySec;
        // REPLACE lets the load succeed over an installed rowpipe of any version, so install can
        // also be repeated to renew the durability written into the library.
        if (!admin->exchange({{"FUNCTION", "LOAD", "REPLACE", store::cursor_library_source(durability)}}))
            return admin->failed(CSTORE_UNAVAILABLE, admin->error, out);
        if (admin->replies[0]->type == REDIS_REPLY_ERROR)
            return admin->failed(
                CSTORE_UNAVAILABLE,
                "FUNCTION LOAD refused by " + admin->where + ": " + reply_text(admin->replies[0].get()), out);
        out["appendonly"] = appendonly;
        out["appendfsync"] = appendfsync;
        out["durability"] = durability_name(durability);
        out["restart_loses"] = restart_loses(durability);
        return admin->finish(CSTORE_OK, out);
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        admin->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_admin_create(cstore_admin *admin, const char *name_space) {
    if (!admin) return CSTORE_BAD_CONFIG;
    try {
        json out = {{"namespace", admin->name_of(name_space)}};
        if (!admin->name_ok(name_space)) return admin->failed(CSTORE_BAD_CONFIG, admin->error, out);
        const std::string token = store::new_namespace_token();
        const char key_mode = admin->config.key_by == store::KeyBy::kWholePath ? store::kKeyByPath : store::kKeyByName;
        // The function makes the namespace if it is absent and joins it in one atomic step, so two
        // admins creating the same name cannot both make it. Generation 0 and sequence 0 fit any
        // stored state, and the empty last argument is the item list, which a create does not use.
        // No groups follow.
        if (!admin->exchange(
                {{"FCALL", "rowpipe_take", "1", admin->key_of(name_space), std::to_string(store::kLibraryVersion),
                  "create", token, store::pack_header(0, 0, store::kOwedNothing, key_mode), admin->run_id, ""}}))
            return admin->failed(CSTORE_UNAVAILABLE, admin->error, out);
        const redisReply *r = admin->replies[0].get();
        store::Answer answer;
        store::Joined joined;
        if (r->type == REDIS_REPLY_ERROR) {
            const std::string text = reply_text(r);
            return admin->failed(CSTORE_UNAVAILABLE,
                                 text.find("Function not found") != std::string::npos
                                     ? "the function library rowpipe is not installed on " + admin->where +
                                           ": run `rowpipe store install` first"
                                     : "the server " + admin->where + " answered: " + text,
                                 out);
        }
        if (r->type != REDIS_REPLY_STRING || !store::unpack_answer(reply_text(r), answer))
            return admin->failed(CSTORE_UNAVAILABLE, "the function library gave an unexpected answer", out);
        // These fields are filled in before the conflict is decided, so the answer to "exists
        // already" shows the token, age and key mode of the namespace that is there.
        if (answer.status == store::kStatusDone && store::unpack_joined(answer.tail, joined)) {
            out["token"] = joined.token;
            out["created"] = joined.created;
            out["key"] = joined.key_mode == store::kKeyByPath ? "path" : "name";
            // The library returns the stored identity, which equals the one sent only if this call
            // made the namespace. Token and time are put together again in the form in which they
            // were sent.
            if (joined.token + " " + std::to_string(joined.created) != token)
                return admin->failed(CSTORE_CONFLICT, "namespace " + admin->name_of(name_space) + " exists already",
                                     out);
            return admin->finish(CSTORE_OK, out);
        }
        // A version refusal carries the installed version in the tail and says nothing about the
        // namespace. The other statuses mean that the hash exists but could not be joined, hence a
        // conflict.
        return admin->failed(answer.status == store::kStatusVersion ? CSTORE_REFUSED : CSTORE_CONFLICT,
                             answer.status == store::kStatusVersion
                                 ? "the function library on " + admin->where + " is another version (" + answer.tail +
                                       "): run `rowpipe store install`"
                                 : "namespace " + admin->name_of(name_space) +
                                       " exists already and is refused or of another layout (status " +
                                       std::to_string(answer.status) + ")",
                             out);
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        admin->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_admin_drop(cstore_admin *admin, const char *name_space, int force, int grace_seconds) {
    if (!admin) return CSTORE_BAD_CONFIG;
    try {
        json out = {{"namespace", admin->name_of(name_space)}};
        if (!admin->name_ok(name_space)) return admin->failed(CSTORE_BAD_CONFIG, admin->error, out);
        const std::string key = admin->key_of(name_space);
        // Both are asked because a nil from HGET does not tell a missing key from an earlier
        // layout, which has no m field.
        if (!admin->exchange({{"HGET", key, "m"}, {"EXISTS", key}}))
            return admin->failed(CSTORE_UNAVAILABLE, admin->error, out);
        if (admin->replies[1]->type != REDIS_REPLY_INTEGER || admin->replies[1]->integer == 0)
            return admin->failed(CSTORE_REFUSED,
                                 "namespace " + admin->name_of(name_space) + " does not exist on " + admin->where, out);
        // The last request's time, as the controllers' clocks gave it; a
        // namespace of another layout has none and is dropped only forced.
        store::Meta meta;
        const bool known = admin->replies[0]->type == REDIS_REPLY_STRING &&
                           store::unpack_meta(reply_text(admin->replies[0].get()), meta) &&
                           meta.layout == store::kLayoutVersion;
        // A last use ahead of this machine's clock counts as 0 seconds ago, so clock skew works
        // against the drop. The value -1 marks an unknown time.
        const long long seconds = known ? std::max(0LL, store::unix_seconds() - meta.used) : -1;
        out["idle_seconds"] = seconds < 0 ? json(nullptr) : json(seconds);
        // With a grace of 60, a namespace used 45 s ago is kept and one used 60 s ago is dropped.
        // An unknown time is kept whatever the grace, so a grace of 0 does not stand in for force.
        if (!force && (seconds < 0 || seconds < grace_seconds))
            return admin->failed(CSTORE_CONFLICT,
                                 "namespace " + admin->name_of(name_space) +
                                     (seconds < 0 ? std::string(" has no time of its last use")
                                                  : " was used " + std::to_string(seconds) + " s ago, within " +
                                                        std::to_string(grace_seconds) + " s") +
                                     "; drop it with --force once no controller uses it",
                                 out);
        if (!admin->exchange({{"DEL", key}})) return admin->failed(CSTORE_UNAVAILABLE, admin->error, out);
        out["dropped"] = true;
        return admin->finish(CSTORE_OK, out);
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        admin->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_admin_show(cstore_admin *admin, const char *name_space) {
    if (!admin) return CSTORE_BAD_CONFIG;
    try {
        json out = {{"namespace", admin->name_of(name_space)}, {"server", admin->where}};
        if (!admin->name_ok(name_space)) return admin->failed(CSTORE_BAD_CONFIG, admin->error, out);
        store::Meta meta;
        const int code = read_namespace(*admin, admin->key_of(name_space), out, meta);
        // A namespace that controllers would refuse still gives CSTORE_OK here, with the reason
        // under "refused". Failure is left for one that is absent or cannot be read.
        return code == CSTORE_OK ? admin->finish(CSTORE_OK, out) : admin->failed(code, admin->error, out);
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        admin->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_admin_reset(cstore_admin *admin, const char *name_space) {
    if (!admin) return CSTORE_BAD_CONFIG;
    try {
        json out = {{"namespace", admin->name_of(name_space)}};
        if (!admin->name_ok(name_space)) return admin->failed(CSTORE_BAD_CONFIG, admin->error, out);
        long long generation = 0;
        // A new run: every cursor at its first row, and the refusals of the
        // old run's state gone with it.
        const int code = rewrite(*admin, admin->key_of(name_space), true, [&](store::Meta &meta) {
            // The entries need not be deleted: the library ignores those whose generation differs
            // from the meta's, so each group counts as new at its next take. Controllers still in
            // the old generation are answered kStatusStaleGeneration until they reset. The
            // sequence is left as it is.
            meta.generation += 1;
            meta.state = store::kStateOpen;
            generation = meta.generation;
        });
        if (code != CSTORE_OK) return admin->failed(code, admin->error, out);
        out["generation"] = generation;
        return admin->finish(CSTORE_OK, out);
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        admin->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_admin_accept(cstore_admin *admin, const char *name_space) {
    if (!admin) return CSTORE_BAD_CONFIG;
    try {
        json out = {{"namespace", admin->name_of(name_space)}};
        if (!admin->name_ok(name_space)) return admin->failed(CSTORE_BAD_CONFIG, admin->error, out);
        // The change is empty because storing the current run_id is the whole action: it ends the
        // kStatusRestarted refusal. Cursors and generation stay, and so does the state, so a
        // namespace that went back remains refused.
        const int code = rewrite(*admin, admin->key_of(name_space), true, [](store::Meta &) {});
        if (code != CSTORE_OK) return admin->failed(code, admin->error, out);
        out["accepted_run_id"] = admin->run_id;
        return admin->finish(CSTORE_OK, out);
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        admin->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_admin_check(cstore_admin *admin, const char *name_space) {
    if (!admin) return CSTORE_BAD_CONFIG;
    try {
        json checks = json::array();
        bool all = true;
        // Each check goes through here, which keeps the overall result in step with the list: one
        // failed check turns "ok" false while the later ones still run.
        const auto add = [&](const std::string &name, bool ok, const std::string &detail) {
            checks.push_back({{"check", name}, {"ok", ok}, {"detail", detail}});
            all = all && ok;
        };
        // Entered as passed without a new test, since a handle exists only once cstore_admin_open
        // has connected and logged in.
        add("reachable", true, admin->where);
        add("authenticated", true, admin->user.empty() ? "the default user" : admin->user);
        long long version = 0, durability = 0;
        const bool installed = admin->library(version, durability);
        add("function library", installed && version == store::kLibraryVersion,
            installed ? "rowpipe version " + std::to_string(version) +
                            (version == store::kLibraryVersion ? "" : " (run `rowpipe store install`)")
                      : "not installed (run `rowpipe store install`): " + admin->error);
        // Without the library the durability is unknown, and the check above has already failed.
        // Only kDurabilityNone can fail here, unless the configuration accepts it;
        // kDurabilityEverySec passes, with its loss spelled out.
        if (installed)
            add("persistence", durability != store::kDurabilityNone || admin->config.accept_no_persistence,
                std::string(durability_name(static_cast<int>(durability))) + ": a restart loses " +
                    restart_loses(static_cast<int>(durability)));
        const std::string ns = admin->name_of(name_space);
        // The probes ask about the configured user, so they need an admin's login that is another
        // user, and a namespace from which to form the keys.
        if (!admin->config.user.empty() && admin->user != admin->config.user && !ns.empty()) {
            for (const RightProbe &probe : kRightProbes) {
                std::vector<std::string> words{"ACL", "DRYRUN", admin->config.user};
                for (std::string w : probe.command) {
                    if (w == "KEY") w = admin->key_of(name_space);
                    // The other name begins with the tenant's own on purpose: for "load" it is
                    // "rowpipe:load-other:cursors", which a key pattern like rowpipe:load* would
                    // also match. A pattern that is too wide is found this way.
                    if (w == "OTHER") w = "rowpipe:" + ns + "-other:cursors";
                    words.push_back(w);
                }
                if (!admin->exchange({words})) return admin->failed(CSTORE_UNAVAILABLE, admin->error);
                const redisReply *r = admin->replies[0].get();
                // ACL DRYRUN itself failed, for instance because the user does not exist. The
                // right is unknown and counts as failed, and the other probes still run.
                if (r->type == REDIS_REPLY_ERROR) {
                    add("rights: " + std::string(probe.name), false, "ACL DRYRUN refused: " + reply_text(r));
                    continue;
                }
                // DRYRUN answers OK, or a text saying what the user lacks; that text is an
                // ordinary reply and goes into the detail.
                const bool allowed = reply_text(r) == "OK";
                add(std::string("rights: ") + probe.name, allowed == probe.allowed,
                    allowed ? (probe.allowed ? "allowed" : "allowed, and must not be")
                            : (probe.allowed ? "refused, and is needed: " + reply_text(r) : "refused"));
            }
        } else {
            // Counts as passed, so a check with the tenant's own login can still succeed.
            add("rights", true, "not checked: name an admin (--admin-user) to check the tenant's ACL");
        }
        json out = {{"server", admin->where}};
        if (!ns.empty()) {
            out["namespace"] = ns;
            // Read into an object of its own, as the answer takes over just the cursors; the rest
            // becomes one line of the check.
            json shown = {{"namespace", ns}};
            store::Meta meta;
            const int code = read_namespace(*admin, admin->key_of(name_space), shown, meta);
            if (code == CSTORE_OK) {
                add("namespace", shown["refused"].is_null(),
                    shown["refused"].is_null() ? "present, generation " + std::to_string(meta.generation)
                                               : "refused: " + shown["refused"].get<std::string>());
                out["cursors"] = shown.value("cursors", json::array());
            } else {
                add("namespace", false, admin->error);
            }
        }
        out["checks"] = checks;
        out["ok"] = all;
        // Written without finish(), which would add error on CSTORE_REFUSED: the details of the
        // checks already tell what failed, and error may hold the text of an earlier step.
        admin->answer = json_text(out);
        return all ? CSTORE_OK : CSTORE_REFUSED;
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        admin->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API const char *SVC_CALL cstore_admin_answer(const cstore_admin *admin) {
    // The pointer is into the handle: it holds until the next action on it or cstore_admin_close,
    // so a caller that needs the text longer must copy it.
    return admin ? admin->answer.c_str() : "{}";
}

CSTORE_API void SVC_CALL cstore_admin_close(cstore_admin *admin) {
    if (!admin) return;
    // Overwrites the password before its memory is given back. The delete then closes the socket
    // through Connection's destructor.
    std::fill(admin->password.begin(), admin->password.end(), '\0');
    delete admin;
}

}  // extern "C"
