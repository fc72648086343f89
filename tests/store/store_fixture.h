// What the store's end-to-end tests share: a test's own redis-server, its
// scripts and data files, and a ledger of the rows handed out.
#ifndef ROWPIPE_TEST_STORE_FIXTURE_H
#define ROWPIPE_TEST_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "controller.h"
#include "cursor_store.h"
#include "redis_server.h"
#include "scenario.h"
#include "temp_dir.h"

namespace store_test {

inline std::string unique_param(const std::string &name, const std::string &data, const std::string &extra = "") {
    return "[parameter:" + name + "]\nType=Unique\nDataFile=" + data + "\n" + extra;
}

// A script and its config in a temporary folder.
struct Script {
    std::string script, config;
};

inline Script make_script(const test_support::TempDir &dir, const std::string &name, const std::string &params,
                          const std::string &config = "[Iterations]\nNumOfIterations=10\n") {
    dir.write(name + ".prm", params);
    return {dir.write(name + ".usr", "[General]\nParameterFile=" + name + ".prm\n"), dir.write(name + ".cfg", config)};
}

// Rows handed out per cursor (scope and parameter's data): checks that no
// row is handed out twice.
class Ledger {
public:
    // Records the ranges of one output under key (the scope); false and a
    // failure when a row was handed out before.
    void add(const std::string &key, const std::string &output) {
        for (const Range &r : ranges_of(output)) {
            for (long long row = r.first; row <= r.last; ++row) {
                if (!rows_[key].insert(row).second) {
                    ADD_FAILURE() << "row " << row << " of " << key << " handed out twice (" << r.name << ")";
                    return;
                }
            }
        }
    }
    const std::set<long long> &rows(const std::string &key) { return rows_[key]; }

private:
    std::map<std::string, std::set<long long>> rows_;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (store_test::redis_server_program().empty())
            GTEST_SKIP() << "redis-server is not installed: the shared-cursor tests need it (Debian redis-server)";
        server_ = std::make_unique<RedisServer>(dir_.path() + "/redis");
        ASSERT_TRUE(server_->start()) << "redis-server did not start; see " << dir_.path() << "/redis/redis.log";
    }

    RedisServer &server() { return *server_; }

    // The address of namespace name_space on the test's server, the
    // function library installed and the namespace created (as an operator
    // does before a run) in its key mode.
    std::string url(const std::string &name_space, const std::string &extra = "") {
        const std::string address = server().url(name_space, extra);
        if (installed_.insert(name_space).second) {
            if (installed_.size() == 1) {
                EXPECT_EQ(store_test::admin(address, "install").code, CSTORE_OK);
            }
            const store_test::AdminAnswer created = store_test::admin(address, "create");
            EXPECT_EQ(created.code, CSTORE_OK) << created.json;
        }
        return address;
    }

    test_support::TempDir dir_;
    std::unique_ptr<RedisServer> server_;
    std::set<std::string> installed_;
};

}  // namespace store_test

#endif
