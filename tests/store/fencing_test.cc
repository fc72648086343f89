// The store's fences against handing rows out twice after it lost state, and
// against what a tenant or a fault can do to others: real redis-server
// processes of the tests' own (replicas too), controllers as child
// processes, a trickling proxy on loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "is_pipe.h"
#include "store_fixture.h"
#include "store_packing.h"

namespace {

using store_test::Answer;
using store_test::Controller;
using store_test::Ledger;
using store_test::make_script;
using store_test::ranges_of;
using store_test::RedisServer;
using store_test::Script;
using store_test::StoreTest;
using store_test::unique_param;

namespace store = rowpipe::store;

std::string entry(int first, int next, int rows, long long generation) {
    std::string out;
    const auto put = [&](long long v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((static_cast<unsigned long long>(v) >> (8 * i)) & 0xFF);
    };
    put(first, 4);
    put(next, 4);
    put(rows, 4);
    put(generation, 8);
    return out;
}

bool says(Controller &c, int code, const std::string &text) {
    const std::string error = c.error_text(code);
    if (error.find(text) != std::string::npos) return true;
    ADD_FAILURE() << "expected \"" << text << "\" in: " << error;
    return false;
}

// Waits (bounded) until the replica reports its link to the master up.
bool replica_linked(RedisServer &replica) {
    for (int i = 0; i < 250; ++i) {
        if (replica.info_field("replication", "master_link_status") == "up") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A restart from an older copy of the data: the namespace's last write is
// gone. Where the installed library says a restart may lose writes
// (everysec), any restart refuses the namespace, an idle controller's
// request too, until an operator accepts it; where it loses nothing
// (always), the copy is an operator's act, and a controller that saw a later
// request refuses it as going back.
TEST_F(StoreTest, RestartFromAnOlderCopyIsRefused) {
    const struct {
        const char *fsync;
        bool busy_first;  // the controller that saw the lost requests asks first
        const char *says;
    } cases[] = {
        {"everysec", false, "restarted since the namespace's last write"},
        {"everysec", true, "went back to an older state"},
        {"always", true, "went back to an older state"},
    };
    dir_.write("a.csv", scenario::data_rows(100));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fsync) + (c.busy_first ? ", busy first" : ", idle first"));
        const std::string dir = dir_.path() + "/copy" + std::to_string(index++);
        RedisServer server(
            dir + "/data",
            {.append_only = true, .extra = {"--appendfsync", c.fsync}, .port = 0, .until_loading = false});
        ASSERT_TRUE(server.start());
        const std::string url = server.url("older");
        ASSERT_TRUE(store_test::install_and_create(url));
        Controller busy(url), idle(url);
        ASSERT_EQ(busy.init().code, IS_PIPE_OK);
        ASSERT_EQ(idle.init().code, IS_PIPE_OK);
        EXPECT_EQ(busy.get("g", s.script, s.config).text, " \"-A\" 1-10");
        server.stop();
        std::filesystem::copy(dir + "/data", dir + "/old", std::filesystem::copy_options::recursive);
        ASSERT_TRUE(server.start());
        // This restart lost nothing: an operator who checked accepts it.
        ASSERT_EQ(store_test::admin(url, "accept").code, CSTORE_OK);
        EXPECT_EQ(busy.get("g", s.script, s.config).text, " \"-A\" 11-20");  // lost with the copy below
        server.stop();
        std::filesystem::remove_all(dir + "/data");
        std::filesystem::rename(dir + "/old", dir + "/data");
        ASSERT_TRUE(server.start());
        Controller &first = c.busy_first ? busy : idle;
        const Answer refused = first.get("g", s.script, s.config);
        EXPECT_EQ(refused.code, IS_PIPE_NO_MEMORY);
        EXPECT_EQ(refused.text, "");
        says(first, IS_PIPE_NO_MEMORY, c.says);
        // Never rows 11-20 again: the other controller is refused too, or
        // goes on past them.
        Controller &second = c.busy_first ? idle : busy;
        const Answer after = second.get("g", s.script, s.config);
        if (after.code == IS_PIPE_OK) {
            ASSERT_EQ(ranges_of(after.text).size(), 1u);
            EXPECT_GT(ranges_of(after.text)[0].first, 20);
        }
    }
}

// What a controller process remembers of a namespace is the namespace's, not
// the address's: the same server under another name is the same namespace,
// and an older copy of it is refused there too.
TEST_F(StoreTest, TheMemoryOfANamespaceFollowsItsIdentity) {
    dir_.write("a.csv", scenario::data_rows(100));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    const std::string by_address = url("named");
    const std::string by_name = "redis://localhost:" + std::to_string(server().port()) + "/0?namespace=named";
    Controller c(by_address);
    ASSERT_EQ(c.init().code, IS_PIPE_OK);
    EXPECT_EQ(c.get("g", s.script, s.config).text, " \"-A\" 1-10");
    server().stop();
    std::filesystem::copy(server().dir(), dir_.path() + "/old", std::filesystem::copy_options::recursive);
    ASSERT_TRUE(server().start());
    EXPECT_EQ(c.get("g", s.script, s.config).text, " \"-A\" 11-20");
    server().stop();
    std::filesystem::remove_all(server().dir());
    std::filesystem::rename(dir_.path() + "/old", server().dir());
    ASSERT_TRUE(server().start());
    ASSERT_EQ(c.close().code, IS_PIPE_OK);
    ASSERT_TRUE(c.set_env("ROWPIPE_CURSOR_STORE", by_name));
    EXPECT_EQ(c.init().code, IS_PIPE_OK);
    const Answer a = c.get("g", s.script, s.config);
    EXPECT_EQ(a.code, IS_PIPE_NO_MEMORY);
    EXPECT_EQ(a.text, "");
    says(c, IS_PIPE_NO_MEMORY, "went back to an older state");
}

// A restart from an empty directory: the function library and the namespace
// are gone, and no controller, old or new, is handed a row until an
// operator installs and creates again; a namespace made again is another
// one to the controllers that joined the old one.
TEST_F(StoreTest, EmptyRestartRefusesOldAndNewControllers) {
    dir_.write("a.csv", scenario::data_rows(100));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    RedisServer server(dir_.path() + "/empty");
    ASSERT_TRUE(server.start());
    const std::string url = server.url("empty");
    ASSERT_TRUE(store_test::install_and_create(url));
    Controller old(url);
    ASSERT_EQ(old.init().code, IS_PIPE_OK);
    EXPECT_EQ(old.get("g", s.script, s.config).text, " \"-A\" 1-10");
    server.kill_hard();
    std::filesystem::remove_all(server.dir());
    std::filesystem::create_directories(server.dir());
    ASSERT_TRUE(server.start());

    const struct {
        const char *step;  // the operator's step before the controllers ask
        const char *old_says, *new_says;
    } cases[] = {
        {"none", "not installed", "not installed"},
        {"install", "does not exist", "does not exist"},
        {"create", "dropped and made again", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        if (std::string(c.step) != "none") {
            ASSERT_EQ(store_test::admin(url, c.step).code, CSTORE_OK);
        }
        const Answer a = old.get("g", s.script, s.config);
        EXPECT_EQ(a.code, IS_PIPE_NO_MEMORY);
        EXPECT_EQ(a.text, "");
        says(old, IS_PIPE_NO_MEMORY, c.old_says);
        Controller fresh(url);
        if (*c.new_says) {
            EXPECT_EQ(fresh.init().code, IS_PIPE_OPEN_FAILED);
            says(fresh, IS_PIPE_OPEN_FAILED, c.new_says);
        } else {
            // Created again by an operator: a new run, which starts over.
            ASSERT_EQ(fresh.init().code, IS_PIPE_OK);
            EXPECT_EQ(fresh.get("g", s.script, s.config).text, " \"-A\" 1-10");
        }
    }
}

// A proxy of the test's own between a client (a controller, a replica) and a
// server on loopback: forwards both ways; when trickling, passes the
// server's bytes on one every 250 ms; when holding, keeps them back.
class Proxy {
public:
    explicit Proxy(int server_port) : server_port_(server_port) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Proxy() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    void trickle(bool on) { trickle_ = on; }
    void hold(bool on) { hold_ = on; }

private:
    void serve() {
        int client = -1, upstream = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd fds[3] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (poll(fds, 3, trickle_ ? 250 : 50) < 0) break;
            if (fds[0].revents & POLLIN) {
                if (client >= 0) close(client);
                if (upstream >= 0) close(upstream);
                client = accept(listener_, nullptr, nullptr);
                upstream = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<std::uint16_t>(server_port_));
                connect(upstream, reinterpret_cast<sockaddr *>(&a), sizeof a);
                pending_.clear();
                continue;
            }
            char buffer[4096];
            if (client >= 0 && (fds[1].revents & POLLIN)) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n > 0) (void)!send(upstream, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            if (upstream >= 0 && (fds[2].revents & POLLIN)) {
                const ssize_t n = read(upstream, buffer, sizeof buffer);
                if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
            }
            if (!pending_.empty() && client >= 0 && !hold_) {
                const std::size_t count = trickle_ ? 1 : pending_.size();
                (void)!send(client, pending_.data(), count, MSG_NOSIGNAL);
                pending_.erase(0, count);
            }
        }
        if (client >= 0) close(client);
        if (upstream >= 0) close(upstream);
    }

    int server_port_, listener_ = -1, port_ = 0;
    std::atomic<bool> stop_{false}, trickle_{false}, hold_{false};
    std::string pending_;
    std::thread thread_;
};

// A replica held back (its link to the master stops passing the master's
// bytes) while the master goes on, then promoted after the master dies.
// With replicas=1 a request that the replica did not confirm fails (a gap),
// and the promoted replica repeats nothing; without it, the rows the replica
// never saw are handed out again: failing over is safe only to a replica
// that confirmed.
TEST_F(StoreTest, HeldBackReplicaPromoted) {
    dir_.write("a.csv", scenario::data_rows(1000));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "replicas=1" : "no replicas option");
        const std::string base = dir_.path() + (confirmed ? "/confirmed" : "/unconfirmed");
        RedisServer master(base + "/master");
        ASSERT_TRUE(master.start());
        auto link = std::make_unique<Proxy>(master.port());
        ASSERT_NE(link->port(), 0);
        RedisServer replica(base + "/replica", {.append_only = true,
                                                .extra = {"--replicaof", "127.0.0.1", std::to_string(link->port())},
                                                .port = 0,
                                                .until_loading = false});
        ASSERT_TRUE(replica.start());
        ASSERT_TRUE(replica_linked(replica));
        const std::string options = confirmed ? "&replicas=1&timeout_ms=300" : "&timeout_ms=300";
        ASSERT_TRUE(store_test::install_and_create(master.url("fail")));
        Controller c(master.url("fail", options));
        ASSERT_EQ(c.init().code, IS_PIPE_OK);
        Ledger ledger;
        const Answer first = c.get("g", s.script, s.config);
        ASSERT_EQ(first.code, IS_PIPE_OK) << c.error_text(first.code);
        ledger.add("g", first.text);
        // The replica confirmed the first request; now it is held back.
        for (int i = 0; i < 250 && replica.info_field("replication", "master_repl_offset") !=
                                       master.info_field("replication", "master_repl_offset");
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        link->hold(true);
        const Answer held = c.get("g", s.script, s.config);
        if (confirmed) {
            EXPECT_EQ(held.code, IS_PIPE_NO_MEMORY);
            EXPECT_EQ(held.text, "");
            says(c, IS_PIPE_NO_MEMORY, "0 of 1 replicas confirmed");
        } else {
            EXPECT_EQ(held.code, IS_PIPE_OK);
            ledger.add("g", held.text);
        }
        master.kill_hard();
        link.reset();  // what it held back is lost with the master
        ASSERT_EQ(replica.command({"REPLICAOF", "NO", "ONE"}), "OK");
        Controller promoted(replica.url("fail", "&timeout_ms=300"));
        ASSERT_EQ(promoted.init().code, IS_PIPE_OK) << promoted.error_text(IS_PIPE_OPEN_FAILED);
        const Answer after = promoted.get("g", s.script, s.config);
        ASSERT_EQ(after.code, IS_PIPE_OK) << promoted.error_text(after.code);
        const std::vector<store_test::Range> got = ranges_of(after.text);
        ASSERT_EQ(got.size(), 1u);
        const bool repeats = ledger.rows("g").count(got[0].first) > 0;
        EXPECT_EQ(repeats, !confirmed) << after.text << " after " << first.text << " and " << held.text;
        replica.stop();
    }
}

// Values written into the namespace by anything but rowpipe, and a function
// library that answers blocks no descriptor can give: the request is
// refused with an empty output, never handed such rows.
TEST_F(StoreTest, TamperedStateIsRefused) {
    dir_.write("a.csv", scenario::data_rows(25));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv", "RowCount=25\n"));
    const std::string group = "g:1:ga.csv";
    const std::string rogue_head =
        "#!lua name=rowpipe\nredis.register_function('rowpipe_take', function(keys, args)\n"
        "  return struct.pack('<Bi8i8', 0, 0, 100) .. struct.pack('<Bi4i4', ";
    const std::string rogue_tail = ")\nend)\n";
    const struct {
        const char *what;
        std::vector<std::string> command;  // on the namespace's hash, or a library to load
        const char *says;
    } cases[] = {
        {"next row before the first row", {"HSET", "KEY", group, entry(1, -5, 25, 0)}, "does not write"},
        {"a negative row count", {"HSET", "KEY", group, entry(1, 3, -7, 0)}, "does not write"},
        {"a cursor field of another length", {"HSET", "KEY", group, "xyz"}, "does not write"},
        {"a meta field of another length", {"HSET", "KEY", "m", "short"}, "does not write"},
        {"a library answering row 0", {"LIBRARY", rogue_head + "0, 0, 10" + rogue_tail}, "cannot give"},
        {"a library answering past the row count", {"LIBRARY", rogue_head + "0, 20, 10" + rogue_tail}, "cannot give"},
        {"a library answering row 2147483647",
         {"LIBRARY", rogue_head + "0, 2147483647, 1" + rogue_tail},
         "cannot give"},
        {"a library answering more than asked", {"LIBRARY", rogue_head + "0, 1, 11" + rogue_tail}, "cannot give"},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "tamper" + std::to_string(index++);
        const std::string address = url(name, "&timeout_ms=2000");
        Controller controller(address);
        ASSERT_EQ(controller.init(IS_PIPE_FLAG_LIMIT_TO_ROWS).code, IS_PIPE_OK);
        EXPECT_EQ(controller.get("g", s.script, s.config).text, " \"-A\" 1-10");
        if (c.command[0] == "LIBRARY") {
            ASSERT_EQ(server().command({"FUNCTION", "LOAD", "REPLACE", c.command[1]}), "rowpipe");
        } else {
            std::vector<std::string> words = c.command;
            words[1] = "rowpipe:" + name + ":cursors";
            server().command(words);
        }
        const Answer a = controller.get("g", s.script, s.config);
        EXPECT_EQ(a.code, IS_PIPE_NO_MEMORY);
        EXPECT_EQ(a.text, "");
        says(controller, IS_PIPE_NO_MEMORY, c.says);
        if (c.command[0] == "LIBRARY") {
            ASSERT_EQ(store_test::admin(address, "install").code, CSTORE_OK);
        }
    }
}

// A namespace fixes its key mode, and a data file's cursors their first
// rows, when they are made: a controller that differs is refused instead of
// sharing rows under another identity.
TEST_F(StoreTest, MismatchedKeyModeAndFirstRowAreRefused) {
    dir_.write("a.csv", scenario::data_rows(100));
    const Script one = make_script(dir_, "one", unique_param("A", "a.csv"));
    const Script five = make_script(dir_, "five", unique_param("A", "a.csv", "FirstRow=5\n"));
    Controller by_name(url("mixed"));
    ASSERT_EQ(by_name.init().code, IS_PIPE_OK);
    EXPECT_EQ(by_name.get("g", one.script, one.config).text, " \"-A\" 1-10");

    Controller by_path(url("mixed", "&key=path"));
    EXPECT_EQ(by_path.init().code, IS_PIPE_OPEN_FAILED);
    says(by_path, IS_PIPE_OPEN_FAILED, "identifies data files by their name");

    Controller other_first(url("mixed"));
    ASSERT_EQ(other_first.init().code, IS_PIPE_OK);
    const Answer refused = other_first.get("g", five.script, five.config);
    EXPECT_EQ(refused.code, IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(refused.text, "");
    says(other_first, IS_PIPE_BAD_ARGUMENT, "other first rows");
    EXPECT_EQ(by_name.get("g", one.script, one.config).text, " \"-A\" 11-20");
}

// A worker whose data differ from the namespace's is refused for that, and
// its refused requests take no row of the request's other parameters, so
// that the others are still served all of them.
TEST_F(StoreTest, AStoreOnlyRefusalTakesNothing) {
    dir_.write("good/accounts.csv", scenario::data_rows(500));
    dir_.write("bad/accounts.csv", scenario::data_rows(400));
    dir_.write("products.csv", scenario::data_rows(100));
    const std::string products = unique_param("Product", "products.csv");
    const Script good = make_script(dir_, "good", unique_param("Account", "good/accounts.csv") + products);
    const struct {
        const char *what;
        std::string params;
        const char *says;
    } cases[] = {
        {"another row count", unique_param("Account", "bad/accounts.csv") + products, "another row count"},
        {"another first row", unique_param("Account", "good/accounts.csv", "FirstRow=3\n") + products,
         "other first rows"},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "nothing" + std::to_string(index);
        const Script bad = make_script(dir_, "bad" + std::to_string(index++), c.params);
        Controller served(url(name)), misfit(url(name));
        ASSERT_EQ(served.init().code, IS_PIPE_OK);
        ASSERT_EQ(misfit.init().code, IS_PIPE_OK);
        EXPECT_EQ(served.get("g", good.script, good.config).text, " \"-Account\" 1-10 \"-Product\" 1-10");
        for (int request = 0; request < 20; ++request) {
            const Answer a = misfit.get("g", bad.script, bad.config);
            ASSERT_EQ(a.code, IS_PIPE_BAD_ARGUMENT);
            ASSERT_EQ(a.text, "");
        }
        says(misfit, IS_PIPE_BAD_ARGUMENT, c.says);
        EXPECT_EQ(served.get("g", good.script, good.config).text, " \"-Account\" 11-20 \"-Product\" 11-20");
    }
}

// The tenant's ACL of docs/cursor-store.md, attacked: it calls the function
// library on its own namespace, and nothing else that could stop, read or
// change another tenant's.
TEST_F(StoreTest, TheDocumentedAclRefusesEveryOtherUse) {
    const std::string address = url("run42");  // installed and created by an operator
    // The doc's line, word for word after "ACL SETUSER run42".
    const std::string rules =
        "on >a-long-random-password resetkeys ~rowpipe:run42:* resetchannels -@all +fcall "
        "+hmget +hset +info +ping +select +wait";
    std::vector<std::string> acl{"ACL", "SETUSER", "run42", "reset"};
    for (std::size_t at = 0, next; at < rules.size(); at = next + 1) {
        next = rules.find(' ', at);
        if (next == std::string::npos) next = rules.size();
        acl.push_back(rules.substr(at, next - at));
    }
    ASSERT_EQ(server().command(acl), "OK");
    const std::string password = "a-long-random-password";
    url("run43");
    const std::vector<std::vector<std::string>> attacks = {
        {"EVAL", "while true do end", "0"},
        {"SCRIPT", "LOAD", "return 1"},
        {"FUNCTION", "LOAD", "#!lua name=evil\nredis.register_function('x', function() while true do end end)"},
        {"FUNCTION", "DELETE", "rowpipe"},
        {"FUNCTION", "FLUSH"},
        {"FCALL", "rowpipe_take", "1", "rowpipe:run43:cursors", "2", "join", "", "", "", ""},
        {"HSET", "rowpipe:run43:cursors", "m", "x"},
        {"FLUSHALL"},
        {"KEYS", "*"},
        {"CONFIG", "SET", "appendonly", "no"},
        {"ACL", "SETUSER", "run42", "+@all"},
        {"SHUTDOWN", "NOSAVE"},
        {"CLIENT", "PAUSE", "10000"},
    };
    for (const auto &attack : attacks) {
        SCOPED_TRACE(attack[0] + " " + (attack.size() > 1 ? attack[1] : ""));
        const std::string reply = server().command_as("run42", password, attack);
        EXPECT_TRUE(reply.starts_with("NOPERM")) << reply;
    }
    EXPECT_EQ(server().command({"FUNCTION", "LIST", "LIBRARYNAME", "evil"}), "");
    EXPECT_NE(server().command({"FUNCTION", "LIST", "LIBRARYNAME", "rowpipe"}), "");
    // What the tenant is for still works.
    dir_.write("a.csv", scenario::data_rows(10));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    const std::string pwfile = dir_.write("pw42", password + "\n");
    Controller own("redis://run42@127.0.0.1:" + std::to_string(server().port()) + "/0?password_file=" + pwfile +
                   "&namespace=run42&replicas=0");
    ASSERT_EQ(own.init().code, IS_PIPE_OK) << own.error_text(IS_PIPE_OPEN_FAILED);
    EXPECT_EQ(own.get("g", s.script, s.config).text, " \"-A\" 1-10");
    // And the admin's check finds the rights as they should be.
    const store_test::AdminAnswer check =
        store_test::admin("redis://run42@127.0.0.1:" + std::to_string(server().port()) + "/0?password_file=" + pwfile +
                              "&namespace=run42",
                          "check");
    EXPECT_NE(check.json.find("\"ok\":true"), std::string::npos) << check.json;
}

// One deadline per request: a reply that trickles in a byte at a time fails
// the request within about its timeout, not after the whole reply.
TEST_F(StoreTest, ATricklingReplyFailsWithinTheTimeout) {
    constexpr int kTimeoutMs = 300;
    url("trickle");
    Proxy proxy(server().port());
    ASSERT_NE(proxy.port(), 0);
    dir_.write("a.csv", scenario::data_rows(100));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    Controller c("redis://127.0.0.1:" + std::to_string(proxy.port()) +
                 "/0?namespace=trickle&timeout_ms=" + std::to_string(kTimeoutMs));
    ASSERT_EQ(c.init().code, IS_PIPE_OK) << c.error_text(IS_PIPE_OPEN_FAILED);
    EXPECT_EQ(c.get("g", s.script, s.config).text, " \"-A\" 1-10");
    proxy.trickle(true);
    const auto started = std::chrono::steady_clock::now();
    const Answer a = c.get("g", s.script, s.config);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(a.code, IS_PIPE_NO_MEMORY);
    EXPECT_EQ(a.text, "");
    EXPECT_LT(took, kTimeoutMs + 250);
    says(c, IS_PIPE_NO_MEMORY, "no answer within 300 ms");
}

// While the server loads its data set, the opening says so and that it may
// be retried, rather than that it keeps no append-only file.
TEST_F(StoreTest, ALoadingServerIsNamedAsLoading) {
    const std::string address = url("loading", "&timeout_ms=3000");
    // Enough keys, each slow to load, and events served between them.
    const std::string value(4096, 'v');
    for (int i = 0; i < 100; ++i) server().command({"SET", "fill:" + std::to_string(i), value});
    ASSERT_EQ(server().command({"BGREWRITEAOF"}).find("ERR"), std::string::npos);
    for (int i = 0; i < 250 && server().info_field("persistence", "aof_rewrite_in_progress") != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server().stop();
    RedisServer slow(server().dir(),
                     {.append_only = true,
                      .extra = {"--key-load-delay", "50000", "--loading-process-events-interval-bytes", "1024"},
                      .port = server().port(),
                      .until_loading = true});
    ASSERT_TRUE(slow.start());
    Controller c(address);
    EXPECT_EQ(c.init().code, IS_PIPE_OPEN_FAILED);
    says(c, IS_PIPE_OPEN_FAILED, "is loading its data set");
    says(c, IS_PIPE_OPEN_FAILED, "may be retried");
}

// A variable whose name looks like a misspelling of ROWPIPE_CURSOR_STORE,
// set while that one is not, fails the opening and names both; rowpipe's
// other variables do not.
TEST(StoreVariable, AMisspelledVariableFailsTheOpening) {
    const struct {
        const char *name;
        bool refused;
    } cases[] = {
        {"ROWPIPE_CURSOR_STOR", true},
        {"ROWPIPE_CURSORSTORE", true},
        {"ROWPIPE_STORE", true},
        {"ROWPIPE_CURSOR_STORES", true},
        {"rowpipe_cursor_store", true},
        {"ROWPIPE_CUROSR_STORE", true},
        {"ROWPIPE_CURSOR", true},
        {"ROWPIPE_COUNT_THREADS", false},
        {"ROWPIPE_LIBRARY", false},
        {"ROWPIPE_STORE_ADMIN_PASSWORD", false},
        {"ROWPIPE_PROGRESS_DELAY_MS", false},
        {"ROWPIPE_VERBOSE", false},
        {"CURSOR_STORE", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Controller controller("", {{c.name, "redis://127.0.0.1:1/0?namespace=x"}});
        const Answer opened = controller.init();
        if (!c.refused) {
            EXPECT_EQ(opened.code, IS_PIPE_OK);
            EXPECT_FALSE(controller.plugin_loaded());
            continue;
        }
        EXPECT_EQ(opened.code, IS_PIPE_OPEN_FAILED);
        const std::string text = controller.error_text(IS_PIPE_OPEN_FAILED);
        EXPECT_NE(text.find(std::string("sets ") + c.name + " but not ROWPIPE_CURSOR_STORE"), std::string::npos)
            << text;
    }
    // With the variable itself set, a near name beside it is no matter.
    Controller both("redis://127.0.0.1:1/0?namespace=x&timeout_ms=100", {{"ROWPIPE_STORE", "x"}});
    EXPECT_EQ(both.init().code, IS_PIPE_OPEN_FAILED);
    EXPECT_EQ(both.error_text(IS_PIPE_OPEN_FAILED).find("ROWPIPE_STORE but not"), std::string::npos);
}

}  // namespace
