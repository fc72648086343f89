// Shared row cursors through the Redis store, end to end: real redis-server
// processes of the tests' own, controllers as child processes that load the
// library, and the ranges they are handed checked for overlap.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"
#include "is_pipe.h"
#include "redis_server.h"
#include "scenario.h"
#include "temp_dir.h"

namespace {

using store_test::Answer;
using store_test::Controller;
using store_test::Ledger;
using store_test::make_script;
using store_test::Range;
using store_test::ranges_of;
using store_test::RedisServer;
using store_test::Script;
using store_test::StoreTest;
using store_test::unique_param;

// The worked example: Account, first row 1, 25 rows, blocks of 10.
TEST_F(StoreTest, WorkedExampleIsByteIdenticalToInProcess) {
    dir_.write("accounts.csv", scenario::data_rows(25));
    const Script s = make_script(dir_, "s", unique_param("Account", "accounts.csv", "RowCount=25\n"));
    for (int flags : {IS_PIPE_FLAG_LIMIT_TO_ROWS, 0}) {
        SCOPED_TRACE(flags);
        Controller local("");
        Controller shared(url("worked" + std::to_string(flags)));
        ASSERT_EQ(local.init(flags).code, IS_PIPE_OK);
        ASSERT_EQ(shared.init(flags).code, IS_PIPE_OK);
        std::vector<std::string> outputs;
        for (int request = 0; request < 4; ++request) {
            const Answer a = local.get("g", s.script, s.config);
            const Answer b = shared.get("g", s.script, s.config);
            EXPECT_EQ(a.code, b.code) << "request " << request + 1;
            EXPECT_EQ(a.text, b.text) << "request " << request + 1;
            outputs.push_back(b.text + "|" + std::to_string(b.code));
        }
        if (flags) {
            EXPECT_EQ(outputs, (std::vector<std::string>{" \"-Account\" 1-10|4000", " \"-Account\" 11-20|4000",
                                                         " \"-Account\" 21-25|4000", "|4005"}));
            EXPECT_EQ(local.error_text(IS_PIPE_OUT_OF_ROWS), shared.error_text(IS_PIPE_OUT_OF_ROWS));
        } else {
            EXPECT_EQ(outputs, (std::vector<std::string>{" \"-Account\" 1-10|4000", " \"-Account\" 11-20|4000",
                                                         " \"-Account\" 21-30|4000", " \"-Account\" 31-40|4000"}));
        }
    }
}

// Random request sequences over a script with shared files, two first rows,
// an Auto parameter and a parameter without row count: the store's outputs
// and codes are the in-process ones.
TEST_F(StoreTest, RandomSequencesAreByteIdenticalToInProcess) {
    dir_.write("a.csv", scenario::data_rows(60));
    dir_.write("b.csv", scenario::data_rows(40));
    const Script s =
        make_script(dir_, "r",
                    unique_param("A1", "a.csv") + unique_param("A2", "a.csv") +
                        unique_param("A51", "a.csv", "FirstRow=51\n") + unique_param("Gen", "a.csv", "Source=Auto\n") +
                        unique_param("B", "b.csv", "RowCount=-1\n") + unique_param("B2", "b.csv"));
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const int flags = seed % 2 ? IS_PIPE_FLAG_LIMIT_TO_ROWS : 0;
        Controller local("");
        Controller shared(url("random" + std::to_string(seed)));
        ASSERT_EQ(local.init(flags).code, IS_PIPE_OK);
        ASSERT_EQ(shared.init(flags).code, IS_PIPE_OK);
        std::mt19937 random(seed);
        for (int step = 0; step < 60; ++step) {
            const int what = static_cast<int>(random() % 20);
            if (what == 0) {
                EXPECT_EQ(local.reset().code, shared.reset().code);
                continue;
            }
            if (what < 4) {
                const int users = static_cast<int>(random() % 15) - 2;  // -2: a negative block
                EXPECT_EQ(local.users(users).code, shared.users(users).code);
            }
            const std::string scope = "s" + std::to_string(random() % 3);
            const Answer a = local.get(scope, s.script, s.config);
            const Answer b = shared.get(scope, s.script, s.config);
            ASSERT_EQ(a.code, b.code) << "step " << step;
            ASSERT_EQ(a.text, b.text) << "step " << step;
        }
    }
}

// With the variable unset nothing is loaded and nothing connects.
TEST_F(StoreTest, WithoutVariableNoPluginAndNoConnection) {
    dir_.write("a.csv", scenario::data_rows(30));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    const std::string connections_before = server().info_field("stats", "total_connections_received");
    Controller local("");
    ASSERT_EQ(local.init().code, IS_PIPE_OK);
    EXPECT_EQ(local.get("g", s.script, s.config).text, " \"-A\" 1-10");
    EXPECT_EQ(local.reset().code, IS_PIPE_OK);
    EXPECT_FALSE(local.plugin_loaded());
    EXPECT_EQ(server().info_field("stats", "total_connections_received"), connections_before);

    Controller shared(url("loaded"));
    ASSERT_EQ(shared.init().code, IS_PIPE_OK);
    EXPECT_TRUE(shared.plugin_loaded());  // the probe itself sees a loaded plug-in
}

// Eight controllers on one data set with random scopes and blocks under the
// row limit: every row of every scope is handed out exactly once.
TEST_F(StoreTest, EightControllersNeverShareARow) {
    constexpr int kRows = 400;
    dir_.write("a.csv", scenario::data_rows(kRows));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    std::vector<std::unique_ptr<Controller>> controllers;
    for (int i = 0; i < 8; ++i) {
        controllers.push_back(std::make_unique<Controller>(url("eight")));
        ASSERT_EQ(controllers.back()->init(IS_PIPE_FLAG_LIMIT_TO_ROWS).code, IS_PIPE_OK);
    }
    // The controllers run their requests at once, each from its own thread
    // of commands, so that their scripts interleave in the server.
    std::vector<std::vector<std::pair<std::string, Answer>>> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 random(100 + i);
            for (int request = 0; request < 60; ++request) {
                controllers[i]->users(1 + static_cast<int>(random() % 6));
                const std::string scope = "s" + std::to_string(random() % 2);
                seen[i].emplace_back(scope, controllers[i]->get(scope, s.script, s.config));
            }
        });
    }
    for (std::thread &t : threads) t.join();
    Ledger ledger;
    int exhausted = 0;
    for (const auto &one : seen) {
        for (const auto &[scope, answer] : one) {
            ASSERT_TRUE(answer.code == IS_PIPE_OK || answer.code == IS_PIPE_OUT_OF_ROWS) << answer.code;
            exhausted += answer.code == IS_PIPE_OUT_OF_ROWS;
            ledger.add(scope, answer.text);
        }
    }
    ASSERT_GT(exhausted, 0) << "the data set was meant to run out";
    // Under the row limit nothing is lost either: all rows of both scopes.
    for (const std::string scope : {"s0", "s1"}) {
        const std::set<long long> &rows = ledger.rows(scope);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows)) << scope;
        EXPECT_EQ(*rows.begin(), 1);
        EXPECT_EQ(*rows.rbegin(), kRows);
    }
}

// A crash of the server between and during requests, and a restart on its
// directory: requests meanwhile fail with an empty output, and no row is
// handed out twice afterwards.
TEST_F(StoreTest, KilledServerRestartedOnItsDirectoryRepeatsNoRow) {
    dir_.write("a.csv", scenario::data_rows(10));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    std::vector<std::unique_ptr<Controller>> controllers;
    for (int i = 0; i < 4; ++i) {
        controllers.push_back(std::make_unique<Controller>(url("crash", "&timeout_ms=300")));
        ASSERT_EQ(controllers.back()->init().code, IS_PIPE_OK);
    }
    Ledger ledger;
    int failed = 0;
    std::atomic<bool> stop{false};
    std::vector<std::vector<Answer>> seen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int request = 0; request < 200000 && !stop; ++request)
                seen[i].push_back(controllers[i]->get("g", s.script, s.config));
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server().kill_hard();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(server().start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    for (std::thread &t : threads) t.join();
    int after_restart = 0;
    for (const auto &one : seen) {
        bool failed_before = false;
        for (const Answer &a : one) {
            if (a.code == IS_PIPE_NO_MEMORY) {
                EXPECT_EQ(a.text, "");
                ++failed;
                failed_before = true;
            } else {
                ASSERT_EQ(a.code, IS_PIPE_OK);
                after_restart += failed_before;
            }
            ledger.add("g", a.text);
        }
    }
    EXPECT_GT(failed, 0) << "the crash was meant to fail requests";
    EXPECT_GT(after_restart, 0) << "the controllers were meant to recover";
}

// A server without an append-only file is refused; accepted explicitly, its
// restart from empty is detected (the namespace, and the function library
// with it, are gone), and the namespace refused from then on.
TEST_F(StoreTest, NoPersistenceRefusedUnlessAcceptedAndThenRestartFromEmptyDetected) {
    server().stop();
    RedisServer volatile_server(dir_.path() + "/volatile",
                                {.append_only = false, .extra = {}, .port = 0, .until_loading = false});
    ASSERT_TRUE(volatile_server.start());
    ASSERT_TRUE(store_test::install_and_create(volatile_server.url("vol")));
    dir_.write("a.csv", scenario::data_rows(10));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));

    Controller refused(volatile_server.url("vol"));
    EXPECT_EQ(refused.init().code, IS_PIPE_OPEN_FAILED);
    EXPECT_NE(refused.error_text(IS_PIPE_OPEN_FAILED).find("appendonly"), std::string::npos);
    EXPECT_EQ(refused.get("g", s.script, s.config).code, IS_PIPE_SERVICE_FAILED);  // stays closed

    Controller accepted(volatile_server.url("vol", "&accept_no_persistence=yes"));
    ASSERT_EQ(accepted.init().code, IS_PIPE_OK);
    EXPECT_EQ(accepted.get("g", s.script, s.config).text, " \"-A\" 1-10");
    EXPECT_EQ(accepted.get("g", s.script, s.config).text, " \"-A\" 11-20");
    volatile_server.stop();
    ASSERT_TRUE(volatile_server.start());                       // empty: nothing was written down
    const Answer lost = accepted.get("g", s.script, s.config);  // on a new connection
    EXPECT_EQ(lost.code, IS_PIPE_NO_MEMORY);
    EXPECT_EQ(lost.text, "");
    EXPECT_NE(accepted.error_text(IS_PIPE_NO_MEMORY).find("not installed"), std::string::npos)
        << accepted.error_text(IS_PIPE_NO_MEMORY);
    // Installed again, the namespace is still absent: refused by this
    // controller, after a new opening too, and by others that come to it.
    ASSERT_EQ(store_test::admin(volatile_server.url("vol"), "install").code, CSTORE_OK);
    EXPECT_EQ(accepted.get("g", s.script, s.config).code, IS_PIPE_NO_MEMORY);
    EXPECT_NE(accepted.error_text(IS_PIPE_NO_MEMORY).find("does not exist"), std::string::npos)
        << accepted.error_text(IS_PIPE_NO_MEMORY);
    EXPECT_EQ(accepted.close().code, IS_PIPE_OK);
    EXPECT_EQ(accepted.init().code, IS_PIPE_OPEN_FAILED);
    Controller newcomer(volatile_server.url("vol", "&accept_no_persistence=yes"));
    EXPECT_EQ(newcomer.init().code, IS_PIPE_OPEN_FAILED);
}

// A stopped server: each request fails within about twice the timeout with
// an empty output; after SIGCONT the same controller goes on, without a
// repeated row.
TEST_F(StoreTest, StoppedServerFailsWithinTimeoutAndRecovers) {
    constexpr int kTimeoutMs = 300;
    dir_.write("a.csv", scenario::data_rows(10));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    Controller c(url("stop", "&timeout_ms=" + std::to_string(kTimeoutMs)));
    ASSERT_EQ(c.init().code, IS_PIPE_OK);
    Ledger ledger;
    ledger.add("g", c.get("g", s.script, s.config).text);
    server().pause();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto started = std::chrono::steady_clock::now();
        const Answer a = c.get("g", s.script, s.config);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_EQ(a.code, IS_PIPE_NO_MEMORY);
        EXPECT_EQ(a.text, "");
        EXPECT_LT(took.count(), 2 * kTimeoutMs + 200) << "attempt " << attempt;
    }
    const std::string text = c.error_text(IS_PIPE_NO_MEMORY);
    EXPECT_NE(text.find("no answer within 300 ms"), std::string::npos) << text;
    server().resume();
    const Answer back = c.get("g", s.script, s.config);
    EXPECT_EQ(back.code, IS_PIPE_OK);
    ledger.add("g", back.text);
    ASSERT_EQ(ranges_of(back.text).size(), 1u);
    EXPECT_GT(ranges_of(back.text)[0].first, 10);  // the block of a timed-out request is a gap
}

// Two controllers that reset for one new run rewind once; the one that has
// not reset yet is refused until it does.
TEST_F(StoreTest, ResetByTwoControllersRewindsOnce) {
    dir_.write("a.csv", scenario::data_rows(10));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    Controller a(url("reset")), b(url("reset"));
    ASSERT_EQ(a.init().code, IS_PIPE_OK);
    ASSERT_EQ(b.init().code, IS_PIPE_OK);
    EXPECT_EQ(a.get("g", s.script, s.config).text, " \"-A\" 1-10");
    EXPECT_EQ(b.get("g", s.script, s.config).text, " \"-A\" 11-20");
    EXPECT_EQ(a.reset().code, IS_PIPE_OK);
    const Answer stale = b.get("g", s.script, s.config);
    EXPECT_EQ(stale.code, IS_PIPE_NO_MEMORY);
    EXPECT_EQ(stale.text, "");
    EXPECT_NE(b.error_text(IS_PIPE_NO_MEMORY).find("IS_PIPE_Reset"), std::string::npos);
    EXPECT_EQ(a.get("g", s.script, s.config).text, " \"-A\" 1-10");
    EXPECT_EQ(b.reset().code, IS_PIPE_OK);  // joins the new run: no second rewind
    EXPECT_EQ(b.get("g", s.script, s.config).text, " \"-A\" 11-20");
    EXPECT_EQ(a.get("g", s.script, s.config).text, " \"-A\" 21-30");
    // A controller that comes and resets before it took anything does not
    // rewind the others' run.
    Controller late(url("reset"));
    ASSERT_EQ(late.init().code, IS_PIPE_OK);
    EXPECT_EQ(late.reset().code, IS_PIPE_OK);
    EXPECT_EQ(late.get("g", s.script, s.config).text, " \"-A\" 31-40");
    // Close leaves the shared cursors: a new opening goes on.
    EXPECT_EQ(a.close().code, IS_PIPE_OK);
    ASSERT_EQ(a.init().code, IS_PIPE_OK);
    EXPECT_EQ(a.get("g", s.script, s.config).text, " \"-A\" 41-50");
}

TEST_F(StoreTest, TwoNamespacesNeverMeet) {
    dir_.write("a.csv", scenario::data_rows(10));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    Controller one(url("run1")), two(url("run2"));
    ASSERT_EQ(one.init().code, IS_PIPE_OK);
    ASSERT_EQ(two.init().code, IS_PIPE_OK);
    EXPECT_EQ(one.get("g", s.script, s.config).text, " \"-A\" 1-10");
    EXPECT_EQ(two.get("g", s.script, s.config).text, " \"-A\" 1-10");
    EXPECT_EQ(one.reset().code, IS_PIPE_OK);
    EXPECT_EQ(two.get("g", s.script, s.config).text, " \"-A\" 11-20");  // another run's reset
    EXPECT_EQ(one.get("g", s.script, s.config).text, " \"-A\" 1-10");
}

// The same data file name from two folders is one shared cursor by default;
// with key=path each path is its own. Controllers whose data differ in row
// count are refused, and the request takes no row of any parameter.
TEST_F(StoreTest, CursorIdentityByFileNameAndRowCount) {
    dir_.write("x/a.csv", scenario::data_rows(10));
    dir_.write("y/a.csv", scenario::data_rows(10));
    dir_.write("z/a.csv", scenario::data_rows(12));
    dir_.write("b.csv", scenario::data_rows(10));
    const Script x = make_script(dir_, "x", unique_param("A", "x/a.csv"));
    const Script y = make_script(dir_, "y", unique_param("A", "y/a.csv"));
    const Script z = make_script(dir_, "z", unique_param("A", "z/a.csv") + unique_param("B", "b.csv"));
    const Script b = make_script(dir_, "b", unique_param("B", "b.csv"));
    Controller one(url("ident")), two(url("ident"));
    ASSERT_EQ(one.init().code, IS_PIPE_OK);
    ASSERT_EQ(two.init().code, IS_PIPE_OK);
    EXPECT_EQ(one.get("g", x.script, x.config).text, " \"-A\" 1-10");
    EXPECT_EQ(two.get("g", y.script, y.config).text, " \"-A\" 11-20");
    const Answer differs = two.get("g", z.script, z.config);
    EXPECT_EQ(differs.code, IS_PIPE_BAD_ARGUMENT);
    EXPECT_EQ(differs.text, "");  // refused as a whole
    EXPECT_NE(two.error_text(IS_PIPE_BAD_ARGUMENT).find("row count"), std::string::npos);
    EXPECT_EQ(one.get("g", b.script, b.config).text, " \"-B\" 1-10");  // B took nothing

    Controller by_path(url("ident-path", "&key=path"));
    ASSERT_EQ(by_path.init().code, IS_PIPE_OK);
    EXPECT_EQ(by_path.get("g", x.script, x.config).text, " \"-A\" 1-10");
    EXPECT_EQ(by_path.get("g", y.script, y.config).text, " \"-A\" 1-10");
}

// A request of many parameters (more than one part of the script's reads
// and writes) gives what the in-process cursors give.
TEST_F(StoreTest, ManyParametersInOneRequestAreByteIdentical) {
    dir_.write("a.csv", scenario::data_rows(10));
    dir_.write("b.csv", scenario::data_rows(10));
    std::string params;
    for (int i = 0; i < 400; ++i)
        params += unique_param("P" + std::to_string(i), i % 2 ? "a.csv" : "b.csv", i % 3 ? "" : "FirstRow=7\n");
    const Script s = make_script(dir_, "many", params);
    Controller local(""), shared(url("many"));
    ASSERT_EQ(local.init().code, IS_PIPE_OK);
    ASSERT_EQ(shared.init().code, IS_PIPE_OK);
    for (int request = 0; request < 3; ++request) {
        const Answer a = local.get("g", s.script, s.config), b = shared.get("g", s.script, s.config);
        EXPECT_EQ(a.code, b.code);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(ranges_of(b.text).size(), 400u);
    }
}

// Exactly one function call per request, whatever the number of parameters;
// none for a script without data-file unique parameters.
TEST_F(StoreTest, OneScriptCallPerRequest) {
    std::string ten;
    for (int i = 0; i < 10; ++i) {
        dir_.write("f" + std::to_string(i) + ".csv", scenario::data_rows(100));
        ten += unique_param("P" + std::to_string(i), "f" + std::to_string(i) + ".csv");
    }
    dir_.write("a.csv", scenario::data_rows(100));
    const Script one = make_script(dir_, "one", unique_param("A", "a.csv"));
    const Script many = make_script(dir_, "ten", ten);
    const Script generated = make_script(dir_, "auto", "[parameter:G]\nType=Unique\nSource=Auto\n");
    const Script none = make_script(dir_, "none", "[parameter:S]\nType=Sequential\nDataFile=a.csv\n");
    Controller c(url("calls"));
    ASSERT_EQ(c.init().code, IS_PIPE_OK);
    for (const auto &[script, calls] :
         std::vector<std::pair<const Script *, long long>>{{&one, 1}, {&many, 1}, {&generated, 0}, {&none, 0}}) {
        for (int request = 0; request < 3; ++request) {
            const long long before = store_test::command_calls(server(), "fcall");
            const Answer a = c.get("g", script->script, script->config);
            EXPECT_EQ(a.code, IS_PIPE_OK);
            EXPECT_EQ(store_test::command_calls(server(), "fcall") - before, calls) << script->script;
        }
    }
    EXPECT_EQ(ranges_of(c.get("g", many.script, many.config).text).size(), 10u);
    // A server without the function library refuses the request, and says
    // how to install it; installed again, the cursors go on.
    ASSERT_EQ(server().command({"FUNCTION", "DELETE", "rowpipe"}), "OK");
    const Answer missing = c.get("g", one.script, one.config);
    EXPECT_EQ(missing.code, IS_PIPE_NO_MEMORY);
    EXPECT_NE(c.error_text(IS_PIPE_NO_MEMORY).find("rowpipe store install"), std::string::npos)
        << c.error_text(IS_PIPE_NO_MEMORY);
    ASSERT_EQ(store_test::admin(url("calls"), "install").code, CSTORE_OK);
    const Answer again = c.get("g", one.script, one.config);
    EXPECT_EQ(again.code, IS_PIPE_OK);
    EXPECT_EQ(again.text, " \"-A\" 31-40");
}

// Every configuration that cannot be used fails the opening clearly; the
// library stays closed, and no text shows the password.
TEST_F(StoreTest, BadConfigurationsFailTheOpening) {
    const std::string secret = "s3cretPW";
    server().command({"ACL", "SETUSER", "known", "on", ">" + secret, "~*", "+@all"});
    const std::string pwfile = dir_.write("pw", "wrong-" + secret + "\n");
    const std::string port = std::to_string(server().port());
    // A port where nothing listens: the server's own, once it is stopped.
    RedisServer gone(dir_.path() + "/gone");
    ASSERT_TRUE(gone.start());
    const std::string dead = std::to_string(gone.port());
    gone.stop();
    const struct {
        std::string config, says;
    } cases[] = {
        {"redis://127.0.0.1:" + port + "/0", "namespace is required"},
        {"redis://127.0.0.1:" + port + "/0?namespace=a:b", "namespace"},
        {"redis://127.0.0.1:" + port + "/0?namespace=" + std::string(65, 'n'), "namespace"},
        {"redis://known:" + secret + "@127.0.0.1:" + port + "/0?namespace=n", "password in the address"},
        {"redis://known@127.0.0.1:" + port + "/0?namespace=n", "needs its password"},
        {"redis://known@127.0.0.1:" + port + "/0?namespace=n&password_file=" + pwfile, "AUTH as known refused"},
        {"redis://known@127.0.0.1:" + port + "/0?namespace=n&password_env=ROWPIPE_TEST_UNSET", "not set"},
        {"redis://known@127.0.0.1:" + port + "/0?namespace=n&password_file=" + dir_.file("nofile"), "cannot be read"},
        {"redis://127.0.0.1:" + port + "/0?namespace=n&colour=" + secret, "unknown option colour"},
        {"redis://127.0.0.1:" + port + "/0?namespace=n&timeout_ms=0", "timeout_ms"},
        {"redis://127.0.0.1:" + port + "/0?namespace=n&namespace=m", "twice"},
        {"redis://127.0.0.1:99999/0?namespace=n", "port"},
        {"redis://127.0.0.1:" + dead + "/0?namespace=n&timeout_ms=200", "cannot connect"},
        {"redis://no-such-host.invalid:" + port + "/0?namespace=n&timeout_ms=200", "cannot connect"},
        {"rediss://127.0.0.1:" + port + "/0?namespace=n", "TLS"},
        {"mongodb://127.0.0.1/0?namespace=n", "rowpipe_store_mongodb cannot be loaded"},
        {"127.0.0.1:" + port, "scheme"},
        {"", "scheme"},
    };
    dir_.write("a.csv", scenario::data_rows(10));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        Controller controller(c.config.empty() ? " " : c.config);
        EXPECT_EQ(controller.init().code, IS_PIPE_OPEN_FAILED);
        const std::string text = controller.error_text(IS_PIPE_OPEN_FAILED);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(controller.get("g", s.script, s.config).code, IS_PIPE_SERVICE_FAILED);
    }
}

// A user confined to its namespace's keys calls the function library there
// and reaches no other namespace.
TEST_F(StoreTest, AclUserReachesOnlyItsNamespace) {
    url("run42");  // installed and created by an operator
    const std::string rules = "resetkeys ~rowpipe:run42:* resetchannels -@all +fcall +hmget +hset +info +ping +select";
    std::vector<std::string> acl{"ACL", "SETUSER", "run42", "reset", "on", ">pw42"};
    for (std::size_t at = 0, next; at < rules.size(); at = next + 1) {
        next = rules.find(' ', at);
        if (next == std::string::npos) next = rules.size();
        acl.push_back(rules.substr(at, next - at));
    }
    ASSERT_EQ(server().command(acl), "OK");
    dir_.write("a.csv", scenario::data_rows(10));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    const std::string pwfile = dir_.write("pw42", "pw42\n");
    const std::string port = std::to_string(server().port());
    const std::string as_run42 = "redis://run42@127.0.0.1:" + port + "/0?password_file=" + pwfile + "&namespace=";

    Controller own(as_run42 + "run42");
    ASSERT_EQ(own.init().code, IS_PIPE_OK) << own.error_text(IS_PIPE_OPEN_FAILED);
    EXPECT_EQ(own.get("g", s.script, s.config).text, " \"-A\" 1-10");

    Controller other(as_run42 + "run43");
    EXPECT_EQ(other.init().code, IS_PIPE_OPEN_FAILED);
    EXPECT_NE(other.error_text(IS_PIPE_OPEN_FAILED).find("NOPERM"), std::string::npos)
        << other.error_text(IS_PIPE_OPEN_FAILED);
    // Nothing of run43 was written, and run42's cursor is where it was.
    EXPECT_EQ(server().command({"EXISTS", "rowpipe:run43:cursors"}), "0");
    EXPECT_EQ(own.get("g", s.script, s.config).text, " \"-A\" 11-20");
}

}  // namespace

#ifdef ROWPIPE_PROGRAM
namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// rowpipe check's dry run never touches the store; rowpipe run uses it and
// says so.
TEST_F(StoreTest, CommandCheckStaysInProcessAndRunUsesTheStore) {
    dir_.write("a.csv", scenario::data_rows(100));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    const std::string env = "ROWPIPE_CURSOR_STORE='" + url("cli") + "' ";
    const std::string out = dir_.file("out"), err = dir_.file("err");
    const std::string connections = server().info_field("stats", "total_connections_received");
    const long long calls = store_test::command_calls(server(), "fcall");  // the operator's set-up
    const std::string check =
        env + ROWPIPE_PROGRAM + " check " + s.script + " " + s.config + " --vusers 3 >" + out + " 2>" + err;
    EXPECT_EQ(std::system(check.c_str()), 0) << read_file(err);
    EXPECT_EQ(server().info_field("stats", "total_connections_received"), connections);
    EXPECT_EQ(store_test::command_calls(server(), "fcall"), calls);

    const std::string run =
        env + ROWPIPE_PROGRAM + " run " + s.script + " " + s.config + " --vusers 3 >" + out + " 2>" + err;
    EXPECT_EQ(std::system(run.c_str()), 0) << read_file(err);
    EXPECT_NE(read_file(err).find("row cursors are shared through the store"), std::string::npos) << read_file(err);
    EXPECT_EQ(store_test::command_calls(server(), "fcall") - calls, 1 + 3);  // joining the namespace, then a vuser each
    // The rows are the store's: a second run goes on after the first one's.
    EXPECT_EQ(std::system(run.c_str()), 0);
    EXPECT_NE(read_file(out).find("31-40"), std::string::npos) << read_file(out);
}

// rowpipe store as an operator and a pipeline use it: an admin's password
// from a file, a tenant with the documented ACL, every action in text and
// JSON with check's exit codes, and a new run's rewind from a fresh process.
TEST_F(StoreTest, StoreCommandAdministersANamespace) {
    const std::string admin_password = "adm1n-Secret", tenant_password = "a-long-random-password";
    ASSERT_EQ(server().command({"ACL", "SETUSER", "ops", "on", ">" + admin_password, "~*", "&*", "+@all"}), "OK");
    ASSERT_EQ(
        server().command({"ACL", "SETUSER", "run42", "on", ">" + tenant_password, "resetkeys", "~rowpipe:run42:*",
                          "resetchannels", "-@all", "+fcall", "+hmget", "+hset", "+info", "+ping", "+select", "+wait"}),
        "OK");
    ASSERT_EQ(server().command({"ACL", "SETUSER", "loose", "on", ">" + tenant_password, "~*", "+@all"}), "OK");
    const std::string admin_file = dir_.write("admin-pw", admin_password + "\n");
    const std::string tenant_file = dir_.write("tenant-pw", tenant_password + "\n");
    const std::string port = std::to_string(server().port());
    const std::string tenant = "redis://run42@127.0.0.1:" + port + "/0?namespace=run42&password_file=" + tenant_file;
    const std::string loose = "redis://loose@127.0.0.1:" + port + "/0?namespace=run42&password_file=" + tenant_file;
    dir_.write("a.csv", scenario::data_rows(100));
    const Script s = make_script(dir_, "s", unique_param("A", "a.csv"));
    const std::string admin = " --admin-user ops --admin-password-file " + admin_file;
    const std::string out = dir_.file("out"), err = dir_.file("err");
    const auto rowpipe = [&](const std::string &store, const std::string &args) {
        const std::string line =
            "ROWPIPE_CURSOR_STORE='" + store + "' " + ROWPIPE_PROGRAM + " " + args + " >" + out + " 2>" + err;
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const struct {
        std::string store, args;
        int status;
        std::string says;  // in standard output, or in standard error for a failure
    } steps[] = {
        {tenant, "store install", 1, "install needs an admin's rights"},
        {tenant, "store install" + admin, 0, "installed the function library rowpipe version 2"},
        {tenant, "store install --json" + admin, 0, "\"restart_loses\":\"nothing acknowledged\""},
        {tenant, "run " + s.script + " " + s.config, 1, "does not exist"},
        {tenant, "store create" + admin, 0, "created namespace run42"},
        {tenant, "store create" + admin, 3, "exists already"},
        {tenant, "run " + s.script + " " + s.config + " --vusers 3", 0, "21-30"},
        {tenant, "store show" + admin, 0, "from row 1: next row 31, row count 100, 70 left"},
        {tenant, "store show --json" + admin, 0, "\"next_row\":31"},
        {tenant, "store check" + admin, 0, "ok    rights: arbitrary Lua (EVAL): refused"},
        {tenant, "store check --json" + admin, 0, "\"ok\":true"},
        {loose, "store check" + admin, 3, "FAIL  rights: arbitrary Lua (EVAL): allowed, and must not be"},
        {tenant, "store check --vusers 5 --script " + s.script + " --config " + s.config + admin, 0,
         "ok    rows for 5"},
        {tenant, "store check --vusers 8 --script " + s.script + " --config " + s.config + admin, 3,
         "rows needed, 70 left"},
        {tenant, "check " + s.script + " " + s.config + " --vusers 3 --store" + admin, 0, "the store is ready"},
        {tenant, "store reset" + admin, 0, "starts generation 1"},
        {tenant, "run " + s.script + " " + s.config, 0, "1-10"},  // a fresh process, rewound
        {tenant, "store drop" + admin, 3, "drop it with --force"},
        {tenant, "store drop --force" + admin, 0, "dropped namespace run42"},
        {tenant, "store show" + admin, 3, "does not exist"},
        {tenant, "store reset" + admin, 3, "does not exist"},  // named as absent, not as another layout
        {tenant, "store show --admin-user ops --admin-password-file " + dir_.file("none"), 2, "cannot be read"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.args);
        const int status = rowpipe(step.store, step.args);
        const std::string stdout_text = read_file(out), stderr_text = read_file(err);
        EXPECT_EQ(status, step.status) << stdout_text << stderr_text;
        EXPECT_NE((step.status == 0 ? stdout_text : stdout_text + stderr_text).find(step.says), std::string::npos)
            << stdout_text << stderr_text;
        for (const std::string &secret : {admin_password, tenant_password})
            EXPECT_EQ((stdout_text + stderr_text).find(secret), std::string::npos) << stdout_text << stderr_text;
    }
}

}  // namespace
#endif
