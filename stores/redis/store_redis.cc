// The Redis cursor store: the cursor_store interface over one connection of
// its own (connection.h). Every request is one FCALL of the installed
// function library (cursor_library.h), which applies the block rule inside
// the server, so that controllers sharing a namespace never get the same
// row; with replicas=N a WAIT follows it in the same write.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "connection.h"
#include "cursor_library.h"
#include "cursor_store.h"
#include "osglue.h"
#include "store_admin.h"
#include "store_config.h"
#include "store_packing.h"

using rowpipe::store::Clock;
using rowpipe::store::Failure;
using rowpipe::store::ReplyPtr;
using rowpipe::store::StoreConfig;
namespace store = rowpipe::store;

namespace {

// What a process remembers of a namespace for as long as it runs, whatever
// handles come and go: the highest request sequence it has seen, and whether
// the namespace is refused. Found by the namespace's identity token, which a
// namespace made again (or the same one under another address) keeps or
// changes with the data itself. The nodes are never freed, so nothing runs
// at unload.
struct NamespaceMemory {
    std::string token;
    // The header of a request carries it, so a handle opened later goes on, once joined, from what
    // earlier handles of the process saw.
    long long sequence = 0;
    // Set by refusal() on kStatusWentBack and not cleared again: run() on any handle that shares
    // the node then stops before it sends anything.
    bool refused = false;
    NamespaceMemory *next = nullptr;
};
// The head of the list; constinit has it set before any code runs, whatever the order of
// initialisation at load.
constinit NamespaceMemory *remembered = nullptr;

// Finds the token's node or puts a new one in front, so the result is never null and stays valid
// while the process runs. Two handles on one namespace get the same node, and a refusal met by one
// stops the other.
NamespaceMemory *memory_of(const std::string &token) {
    for (NamespaceMemory *m = remembered; m; m = m->next)
        if (m->token == token) return m;
    auto *m = new NamespaceMemory;
    m->token = token;
    m->next = remembered;
    remembered = m;
    return m;
}

}  // namespace

// One open store: its settings, its connection and its place in the namespace. cstore_open makes
// it and joins the namespace through run(); cstore_take and cstore_rewind go through run() again.
// token, memory and generation come from the join and tie later requests to the namespace that was
// joined then.
struct cstore_handle {
    StoreConfig config;
    std::string password;
    std::string where;  // host:port, for texts
    std::string description;
    std::string key;
    std::string token;   // the namespace's identity, from joining it
    // Read anew on each connection and sent with each request, so that after a reconnect the
    // request names the server process it now talks to.
    std::string run_id;  // the server's, read on connecting
    std::string error;
    store::Connection connection;
    Clock::time_point deadline;
    // Not owned; null until run() has read the answer to a join or create.
    NamespaceMemory *memory = nullptr;
    long long generation = 0;
    long long sequence = 0;  // the highest this handle has seen confirmed
    // The step that cstore_rewind asked for and that no answer has settled yet; each take carries
    // it until one does.
    char owed = store::kOwedNothing;
    bool took = false;  // took blocks since it joined its generation
    // Buffers of the request being built, reused from one to the next.
    std::string request, items;
    // groups holds each group field once; run() appends it to words behind the fixed arguments,
    // and the packed items refer to it by index.
    std::vector<std::string> words, groups;
    std::vector<ReplyPtr> replies;

    // Called once for each request from the C side: connecting, the second try and WAIT all draw
    // on this one span of time.
    void start_deadline() { deadline = Clock::now() + std::chrono::milliseconds(config.timeout_ms); }

    // Returns the code it was given, so that a check can store its text and leave in one
    // statement.
    int fail(int code, std::string text) {
        error = std::move(text);
        return code;
    }

    // reason is used for a refused connection and for the default case; a timeout and a close have
    // their whole text here.
    std::string io_failure(Failure failure, const std::string &what, const std::string &reason) const {
        switch (failure) {
            case Failure::kTimeout:
                return "no answer within " + std::to_string(config.timeout_ms) + " ms from " + where + " (" + what +
                       ")";
            case Failure::kClosed:
                return "the server " + where + " closed the connection (" + what + ")";
            case Failure::kRefused:
                return "cannot connect to " + where + ": " + reason;
            default:
                return what + " on " + where + " failed: " + reason;
        }
    }

    int connect();
    int run(const char *op, char mode, cstore_item *items, std::size_t count);
    int refusal(int status, long long seq, const std::string &detail);
};

namespace {

// The text of a server's error reply, and what rowpipe makes of it.
std::string server_error(const redisReply &r, const std::string &where, const std::string &name_space) {
    // Copied by its length, with a null str taken as an empty text.
    const std::string text(r.str ? r.str : "", r.str ? r.len : 0);
    if (text.starts_with("LOADING"))
        return "the server " + where + " is loading its data set into memory; the request may be retried";
    // Redis puts an error code in front of this text, hence a search here and not a test of the
    // beginning.
    if (text.find("Function not found") != std::string::npos)
        return "the function library rowpipe is not installed on " + where +
               ": an operator installs it with `rowpipe store install`";
    if (text.starts_with("NOPERM"))
        return "the server " + where + " refused namespace " + name_space + " to this user (" + text +
               "); the user's ACL must allow its keys and FCALL (docs/cursor-store.md)";
    return "the server " + where + " answered: " + text;
}

// False for a missing reply or one of another type, such as an error; value then keeps what it
// had.
bool integer_of(const redisReply *r, long long &value) {
    if (!r || r->type != REDIS_REPLY_INTEGER) return false;
    value = r->integer;
    return true;
}

// Reads one "name:value" line of INFO's text. The marker begins with the line feed, so that a name
// matches at the start of a line and not as the end of a longer name. In "#
// Server\r\nrun_id:ab\r\n" the marker is found at 9, the value starts at 17 and ends before the
// carriage return at 19. A name that is not there gives an empty string.
std::string field_of(const std::string &info, const std::string &name) {
    const std::string marker = "\n" + name + ":";
    std::size_t at = info.find(marker);
    if (at == std::string::npos) {
        // The first line has no line feed before it, so the marker cannot find it.
        if (!info.starts_with(name + ":")) return "";
        at = 0;
    } else {
        at += 1;
    }
    at += name.size() + 1;
    const std::size_t end = info.find_first_of("\r\n", at);
    return info.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

// Opens the connection and checks the replies to the session's start; an open connection is used
// as it is. That is why each refusal below closes it again: left open, it would pass the first
// test on the next call, and requests would go out without the login, the database or the run_id
// that was asked for.
int cstore_handle::connect() {
    if (connection.is_open()) return CSTORE_OK;
    std::string reason;
    if (Failure f = connection.open(config.host, config.port, deadline, reason); f != Failure::kNone)
        return fail(CSTORE_UNAVAILABLE, io_failure(f, "connect", reason));
    request.clear();
    const std::size_t count = store::append_session_start(request, config.user, password, config.db);
    const Failure f = connection.exchange(request, count, replies, deadline, reason);
    // Comes before the check of the failure, so that the buffer built with the password is
    // overwritten whether the exchange worked or not.
    std::fill(request.begin(), request.end(), '\0');
    if (f != Failure::kNone) return fail(CSTORE_UNAVAILABLE, io_failure(f, "connecting", reason));
    // AUTH and SELECT have a reply only when a password or a database other than 0 is configured,
    // so the index moves on case by case. With a password and database 0, AUTH is replies[0] and
    // INFO is replies[1].
    std::size_t at = 0;
    if (!password.empty()) {
        const redisReply &r = *replies[at++];
        if (r.type == REDIS_REPLY_ERROR) {
            connection.close();
            // The server's reason names neither the password nor the user.
            return fail(CSTORE_UNAVAILABLE, "AUTH as " + (config.user.empty() ? "the default user" : config.user) +
                                                " refused by " + where + ": " + std::string(r.str, r.len));
        }
    }
    if (config.db != 0) {
        const redisReply &r = *replies[at++];
        if (r.type == REDIS_REPLY_ERROR) {
            connection.close();
            return fail(CSTORE_UNAVAILABLE, "SELECT " + std::to_string(config.db) + " refused by " + where + ": " +
                                                std::string(r.str, r.len));
        }
    }
    const redisReply &info = *replies[at];
    if (info.type != REDIS_REPLY_STRING) {
        connection.close();
        return fail(CSTORE_UNAVAILABLE, info.type == REDIS_REPLY_ERROR
                                            ? "INFO server refused by " + where +
                                                  " (the user needs +info): " + std::string(info.str, info.len)
                                            : "INFO server gave an unexpected answer on " + where);
    }
    run_id = field_of(std::string(info.str, info.len), "run_id");
    if (run_id.empty()) {
        connection.close();
        return fail(CSTORE_UNAVAILABLE, "the server " + where + " names no run_id in INFO server");
    }
    return CSTORE_OK;
}

// Turns a status of the function library into a text and a code. detail is the answer's tail, and
// what it holds depends on the status: the library's version, the namespace's key mode or a note
// on the corrupt value.
int cstore_handle::refusal(int status, long long seq, const std::string &detail) {
    const std::string ns = "namespace " + config.name_space;
    switch (status) {
        case store::kStatusWentBack:
            // Kept for the process and not just the handle, so that closing and opening the store
            // again does not lift the refusal. On a first join there is no node yet, and nothing
            // is marked.
            if (memory) memory->refused = true;
            return fail(CSTORE_REFUSED, ns + " is refused: the store on " + where +
                                            " went back to an older state (request " + std::to_string(seq) +
                                            " after request " + std::to_string(memory ? memory->sequence : sequence) +
                                            " or earlier), and its rows may be handed out already; an operator "
                                            "starts a new run with `rowpipe store reset " +
                                            config.name_space + "`");
        case store::kStatusAbsent:
            return fail(CSTORE_REFUSED,
                        ns + " does not exist on " + where + ": an operator creates it with `rowpipe store create " +
                            config.name_space +
                            "` (a namespace is never made implicitly: one that existed is missing after a restart "
                            "from empty, a flushed database or on another server)");
        case store::kStatusVersion:
            return fail(CSTORE_REFUSED, "the function library on " + where + " is version " + detail +
                                            ", this controller needs version " +
                                            std::to_string(store::kLibraryVersion) +
                                            ": an operator installs it with `rowpipe store install`");
        case store::kStatusRecreated:
            return fail(CSTORE_REFUSED, ns + " on " + where +
                                            " was dropped and made again since this controller joined it; close and "
                                            "open the library to join the new one");
        case store::kStatusRestarted:
            return fail(CSTORE_REFUSED,
                        ns + " is refused: the server " + where +
                            " restarted since the namespace's last write, and its persistence may lose acknowledged "
                            "writes on a restart; after checking what it kept, an operator accepts it with `rowpipe "
                            "store check --accept-restart " +
                            config.name_space + "`");
        case store::kStatusOldLayout:
            return fail(CSTORE_REFUSED, ns + " on " + where +
                                            " was made by an earlier rowpipe in another stored layout, which this "
                                            "one does not read; drop it (`rowpipe store drop --force " +
                                            config.name_space + "`) and create it again");
        case store::kStatusKeyMode: {
            // There are two modes, so this controller's is the one that detail does not name: when
            // the namespace goes by path, the controller goes by name.
            const bool by_path = detail == std::string(1, store::kKeyByPath);
            return fail(CSTORE_REFUSED, ns + " identifies data files by their " +
                                            (by_path ? "whole path (key=path)" : "name (key=name)") +
                                            ", this controller by their " + (by_path ? "name" : "whole path") +
                                            ": give the namespace's key option");
        }
        case store::kStatusCorrupt:
            return fail(CSTORE_REFUSED, ns + " on " + where + " holds a value rowpipe does not write (" + detail +
                                            "): something else changed it; the request is refused");
        // A status this code does not know is no verdict on the namespace, so it counts as
        // unavailable and not as refused.
        default:
            return fail(CSTORE_UNAVAILABLE, "the function library gave an unknown status " + std::to_string(status));
    }
}

// Carries one request from packing to unpacking. op is "join", "create" or "take"; mode is the
// owed step for the header, and a rewind is a take without items. sequence, generation, owed and
// took change only after the reply and any WAIT have been checked, so a request that fails before
// that leaves them as they were. The caller must have started the deadline.
int cstore_handle::run(const char *op, char mode, cstore_item *items_in, std::size_t count) {
    const std::string ns = "namespace " + config.name_space;
    // Comes before any packing or sending, and also stops a handle whose namespace was refused
    // through another handle.
    if (memory && memory->refused)
        return fail(CSTORE_REFUSED, ns + " is refused: the store on " + where +
                                        " went back to an older state, and its rows may be handed out already");
    // The groups of the items, each once, and the items packed.
    groups.clear();
    items.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const cstore_item &it = items_in[i];
        // A null scope or data file counts as an empty one.
        std::string field =
            store::cursor_group_field(config, it.scope ? it.scope : "", it.data_file ? it.data_file : "");
        // Items with the same field share one entry. Three items with the fields A, B, A give the
        // groups A, B and the indexes 0, 1, 0.
        std::size_t g = 0;
        while (g < groups.size() && groups[g] != field) ++g;
        if (g == groups.size()) {
            // The index travels in 16 bits. The test comes before the new field is added, so the
            // highest index in use is 65534.
            if (groups.size() == 65535) return fail(CSTORE_BAD_CONFIG, "more than 65535 data files in one request");
            groups.push_back(std::move(field));
        }
        store::pack_item(items, static_cast<std::uint16_t>(g), it.first_row, it.row_count, it.block_size,
                         it.limit_to_rows != 0);
    }
    const char key_mode = config.key_by == store::KeyBy::kWholePath ? store::kKeyByPath : store::kKeyByName;
    // Handles of one process can share a namespace, so the higher of the two counts goes out: with
    // 7 in this handle and 9 in the shared memory, the header says 9.
    const long long seen = std::max(sequence, memory ? memory->sequence : 0);
    // A join is sent without WAIT even when replicas is set; create and take get one.
    const bool writes = std::strcmp(op, "join") != 0;
    const bool wait = config.replicas > 0 && writes;
    // A connection that the server closed while it lay idle (a restart, its
    // idle timeout) fails only when it is used: one more try on a new one,
    // within the same deadline. A request the server may have run before it
    // closed is then a gap, never a repeat.
    for (int attempt = 0;; ++attempt) {
        // Must be read before connect(), which leaves the connection open and would make this true
        // on every attempt.
        const bool reused = connection.is_open();
        if (int code = connect(); code != CSTORE_OK) return code;
        // Built again on each attempt, because a new connection may have brought another run_id
        // and less time is left for WAIT.
        request.clear();
        words.clear();
        // Ten fixed words, from FCALL to the packed items, stand before the groups.
        words.reserve(10 + groups.size());
        words.push_back("FCALL");
        words.push_back("rowpipe_take");
        // FCALL's count of keys: the next word is the one key, and those after it are plain
        // arguments.
        words.push_back("1");
        words.push_back(key);
        words.push_back(std::to_string(store::kLibraryVersion));
        words.push_back(op);
        words.push_back(token);
        words.push_back(store::pack_header(generation, seen, mode, key_mode));
        words.push_back(run_id);
        words.push_back(items);
        words.insert(words.end(), groups.begin(), groups.end());
        store::append_command(request, words);
        if (wait) {
            // WAIT answers when its own time is up, which the server checks
            // only every so often (10 times a second by default): half of
            // what is left, so that its answer still arrives in time.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // WAIT takes a time of 0 as no limit at all, hence at least 1 ms. With 2000 ms left it
            // is given 1000.
            store::append_command(
                request, {"WAIT", std::to_string(config.replicas), std::to_string(std::max<long long>(1, left / 2))});
        }
        std::string reason;
        // FCALL and WAIT go out in one exchange, so replies[0] is the function's answer and
        // replies[1] the count of replicas.
        const Failure f = connection.exchange(request, wait ? 2 : 1, replies, deadline, reason);
        if (f == Failure::kNone) break;
        // Only a close on a connection from an earlier request earns the second try. A close on a
        // fresh one is reported at once, and so is a timeout, which has used up the deadline
        // anyway.
        if (f == Failure::kClosed && reused && attempt == 0) continue;
        return fail(CSTORE_UNAVAILABLE, io_failure(f, "the request", reason));
    }
    const redisReply &r = *replies[0];
    // Looked at before WAIT's reply, so that a failed call is reported with its own error and not
    // as missing replicas.
    if (r.type == REDIS_REPLY_ERROR) {
        return fail(CSTORE_UNAVAILABLE, server_error(r, where, config.name_space));
    }
    store::Answer answer;
    if (r.type != REDIS_REPLY_STRING || !store::unpack_answer(std::string_view(r.str, r.len), answer))
        return fail(CSTORE_UNAVAILABLE, "the function library on " + where + " gave an unexpected answer");
    // Comes before anything from the answer is stored or copied to the items. With replicas=2 and
    // one confirmation the caller gets an error and no rows, and sequence stays at the last
    // confirmed request.
    if (wait) {
        long long confirmed = 0;
        if (!integer_of(replies[1].get(), confirmed))
            return fail(CSTORE_UNAVAILABLE, "WAIT refused by " + where + " (the user needs +wait): " +
                                                std::string(replies[1]->str ? replies[1]->str : ""));
        if (confirmed < config.replicas)
            return fail(CSTORE_UNAVAILABLE, std::to_string(confirmed) + " of " + std::to_string(config.replicas) +
                                                " replicas confirmed the request's write within " +
                                                std::to_string(config.timeout_ms) + " ms on " + where +
                                                ": its rows are a gap, never handed out");
    }
    // A stale generation goes on for now: its answer still has a sequence to record and, if a step
    // was owed, a generation to take over.
    if (answer.status != store::kStatusDone && answer.status != store::kStatusStaleGeneration)
        return refusal(answer.status, answer.sequence, answer.tail);
    // The maximum keeps both counts from moving backwards.
    sequence = std::max(sequence, answer.sequence);
    if (memory) memory->sequence = std::max(memory->sequence, answer.sequence);
    // A join or create is answered with the namespace's identity and not with items, so it ends
    // inside this block.
    if (!writes || std::strcmp(op, "create") == 0) {
        store::Joined joined;
        if (!store::unpack_joined(answer.tail, joined))
            return fail(CSTORE_UNAVAILABLE, "the function library on " + where + " gave an unexpected answer");
        // Tested before token and memory are set, so a handle turned down here has not joined the
        // namespace.
        if (joined.durability == store::kDurabilityNone && !config.accept_no_persistence)
            return fail(CSTORE_BAD_CONFIG, where +
                                               " keeps no append-only file (appendonly no, as the function library "
                                               "was installed): after a restart it would hand out rows again; turn "
                                               "appendonly on and install again, or accept that with "
                                               "accept_no_persistence=yes");
        token = joined.token;
        memory = memory_of(token);
        // The test at the top of run() could not see this: memory was still null, and the node is
        // found only now that the token is known. An earlier handle of this process may have
        // marked it.
        if (memory->refused) return refusal(store::kStatusWentBack, answer.sequence, "");
        generation = answer.generation;
        return CSTORE_OK;
    }
    // The answer settles the owed step: the handle moves to the generation it names, and blocks
    // taken before no longer count. A request that failed further up has left owed set, so the
    // next take sends the step again.
    if (mode != store::kOwedNothing) {
        generation = answer.generation;
        owed = store::kOwedNothing;
        took = false;
    }
    // Without an owed step, generation keeps its old value here. The next take then carries the
    // old one too and does not slip into the new run before cstore_rewind was called.
    if (answer.status == store::kStatusStaleGeneration)
        return fail(CSTORE_REFUSED, ns + " was rewound by another controller's IS_PIPE_Reset (generation " +
                                        std::to_string(answer.generation) +
                                        "); this controller must call IS_PIPE_Reset first");
    std::vector<store::ItemAnswer> answers;
    // The size of the whole tail is checked before the first item is written, so the caller's
    // items are filled either all or not at all.
    if (!store::unpack_item_answers(answer.tail, count, answers))
        return fail(CSTORE_UNAVAILABLE, "the function library on " + where + " gave an unexpected answer");
    for (std::size_t i = 0; i < count; ++i) {
        items_in[i].answer = answers[i].answer;
        items_in[i].start_row = answers[i].start;
        items_in[i].block = answers[i].block;
    }
    // A rewind has no items and so does not count as taking. Any answered take does, whatever its
    // items' answers say.
    if (count > 0) took = true;
    error.clear();
    return CSTORE_OK;
}

namespace {

// Cuts the text to size - 1 bytes and ends it with a null: "namespace" in a buffer of 5 becomes
// "name". With no buffer or a size of 0 it does nothing, so the C functions can pass on their
// error buffer without a test.
void write_text(const std::string &text, char *out, std::size_t size) {
    if (!out || size == 0) return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Four random values give 8 hex digits each, the lowest digit first: 0x1A becomes a1000000. The 32
// characters hold no blank, which matters because unpack_joined ends the token at the first one.
std::string random_token() {
    std::random_device device;
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        unsigned value = device();
        for (int j = 0; j < 8; ++j, value >>= 4) token += kHex[value & 15];
    }
    return token;
}

}  // namespace

namespace rowpipe::store {

// Gives the "TOKEN TIME" form that unpack_joined splits again, with the time in Unix seconds.
std::string new_namespace_token() {
    return random_token() + " " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count());
}

// The variable wins when both sources are named. With neither, the result is true and password
// stays as it was; for a new handle it is then empty, and connect() expects no reply to AUTH.
bool read_password(const std::string &password_file, const std::string &password_env, std::string &password,
                   std::string &error) {
    constexpr std::size_t kMaxPasswordLength = 4096;
    if (!password_env.empty()) {
        char value[kMaxPasswordLength + 1];
        const long length = os_getenv(password_env.c_str(), value, sizeof value);
        if (length < 0) {
            error = "password_env: variable " + password_env + " is not set";
            return false;
        }
        // The buffer has room for 4096 characters and the closing null, so a length of 4097 or
        // more means that the value did not fit.
        if (static_cast<std::size_t>(length) >= sizeof value) {
            error = "password_env: variable " + password_env + " is longer than 4096 characters";
            return false;
        }
        password.assign(value, static_cast<std::size_t>(length));
        std::memset(value, 0, sizeof value);
    } else if (!password_file.empty()) {
        // Binary mode leaves the line end as it is in the file; the code below takes it off.
        std::ifstream file(password_file, std::ios::binary);
        if (!file) {
            error = "password_file: " + password_file + " cannot be read";
            return false;
        }
        password.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (password.size() > kMaxPasswordLength) {
            error = "password_file: " + password_file + " is longer than 4096 bytes";
            return false;
        }
        // One line end after the password is the file's, not the password's.
        if (password.ends_with('\n')) password.pop_back();
        // Comes after the line feed, so that a CR LF pair goes as a whole: "abc\r\n" leaves "abc",
        // while "abc\n\n" keeps one line feed.
        if (password.ends_with('\r')) password.pop_back();
    } else {
        return true;
    }
    // A source was named, so an empty result is an error. If it passed, connect() would take it
    // for a store without a password.
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    return true;
}

// Parses the text and then turns down TLS, which parses but cannot be carried out here.
// cstore_open asks for a namespace; cstore_describe_config does not and can describe a bare
// server.
bool read_config(const char *text, StoreConfig &config, std::string &error, bool need_namespace) {
    if (!text) {
        error = "no configuration";
        return false;
    }
    std::string reason;
    if (!parse_store_config(text, config, reason, need_namespace)) {
        error = std::string(CSTORE_VARIABLE) + ": " + reason;
        return false;
    }
    if (config.tls) {
        error = std::string(CSTORE_VARIABLE) +
                ": rediss:// (TLS) is not available: this store was built with a hiredis without TLS; use redis:// "
                "over a trusted network or a TLS tunnel";
        return false;
    }
    return true;
}

// A colon in the host marks an IPv6 address, which needs brackets to set it apart from the port:
// ::1 with port 6379 gives [::1]:6379.
std::string where_of(const StoreConfig &c) {
    const std::string host = c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host;
    return host + ":" + std::to_string(c.port);
}

std::string description_of(const StoreConfig &c) {
    return "redis://" + (c.user.empty() ? std::string() : c.user + "@") + where_of(c) + "/" + std::to_string(c.db) +
           (c.name_space.empty() ? std::string() : " namespace " + c.name_space);
}

}  // namespace rowpipe::store

extern "C" {

// Sets *handle_out to null first and fills it in only on success, so a caller never finds a
// half-made handle there. where and key must be set before run(), which uses them in its request
// and its texts. On failure the handle is destroyed on return, so its error text is copied to the
// caller's buffer before that.
CSTORE_API int SVC_CALL cstore_open(const char *config, cstore_handle **handle_out, char *error, size_t error_size) {
    if (handle_out) *handle_out = nullptr;
    write_text("", error, error_size);
    if (!config || !handle_out) {
        write_text("no configuration", error, error_size);
        return CSTORE_BAD_CONFIG;
    }
    try {
        auto handle = std::make_unique<cstore_handle>();
        std::string reason;
        if (!store::read_config(config, handle->config, reason, true)) {
            write_text(reason, error, error_size);
            return CSTORE_BAD_CONFIG;
        }
        const StoreConfig &c = handle->config;
        if (!store::read_password(c.password_file, c.password_env, handle->password, reason)) {
            write_text(std::string(CSTORE_VARIABLE) + ": " + reason, error, error_size);
            return CSTORE_BAD_CONFIG;
        }
        handle->where = store::where_of(c);
        handle->description = store::description_of(c);
        handle->key = store::namespace_key(c);
        handle->start_deadline();
        // Proposes an identity for the namespace; run() then replaces it with the token that the
        // answer names.
        if (c.create) handle->token = store::new_namespace_token();
        int code = handle->run(c.create ? "create" : "join", store::kOwedNothing, nullptr, 0);
        if (code != CSTORE_OK) {
            write_text(handle->error, error, error_size);
            return code;
        }
        *handle_out = handle.release();
        return CSTORE_OK;
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        write_text("out of memory", error, error_size);
        return CSTORE_UNAVAILABLE;
    }
}

CSTORE_API int SVC_CALL cstore_take(cstore_handle *handle, cstore_item *items, size_t count) {
    if (!handle || (!items && count > 0)) return CSTORE_BAD_CONFIG;
    // Nothing is sent for an empty take, so an owed step stays owed and the last error text
    // remains.
    if (count == 0) return CSTORE_OK;
    try {
        handle->start_deadline();
        return handle->run("take", handle->owed, items, count);
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        handle->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

// Notes the step in owed before it sends a take without items. If that request fails, the step
// stays noted and the next cstore_take carries it. A step still owed from an earlier call is kept
// as it is and not chosen again.
CSTORE_API int SVC_CALL cstore_rewind(cstore_handle *handle) {
    if (!handle) return CSTORE_BAD_CONFIG;
    // A controller that took nothing in its generation has nothing to give
    // back: it joins the newest generation, so that a controller that starts
    // and resets does not rewind the others' run.
    if (handle->owed == store::kOwedNothing) handle->owed = handle->took ? store::kOwedRewind : store::kOwedJoinNewest;
    try {
        handle->start_deadline();
        return handle->run("take", handle->owed, nullptr, 0);
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        handle->error = "out of memory";
        return CSTORE_UNAVAILABLE;
    }
}

// Accepts null. Texts obtained from cstore_last_error and cstore_describe point into the handle
// and end with it.
CSTORE_API void SVC_CALL cstore_close(cstore_handle *handle) {
    if (!handle) return;
    handle->connection.close();
    std::fill(handle->password.begin(), handle->password.end(), '\0');
    delete handle;
}

// The pointer leads into the handle's own string, so it holds until a later call changes the error
// or closes the handle. A successful take or rewind empties the text.
CSTORE_API const char *SVC_CALL cstore_last_error(const cstore_handle *handle) {
    return handle ? handle->error.c_str() : "no store";
}

CSTORE_API const char *SVC_CALL cstore_describe(const cstore_handle *handle) {
    return handle ? handle->description.c_str() : "";
}

// Needs neither a server nor a handle, and does not read the password's source. out receives the
// description or, on failure, the reason; the return code tells which of the two it is.
CSTORE_API int SVC_CALL cstore_describe_config(const char *config, char *out, size_t out_size) {
    try {
        StoreConfig c;
        std::string reason;
        if (!store::read_config(config, c, reason, false)) {
            write_text(reason, out, out_size);
            return CSTORE_BAD_CONFIG;
        }
        write_text(store::description_of(c), out, out_size);
        return CSTORE_OK;
    } catch (...) {  // memory ran short: nothing may cross the C boundary
        write_text("out of memory", out, out_size);
        return CSTORE_UNAVAILABLE;
    }
}

}  // extern "C"
